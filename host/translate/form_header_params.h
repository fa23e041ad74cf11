// The parameter syntax shared by Content-Type and Content-Disposition:
// a value, then "; name=token" or "; name=\"quoted\"" pairs.
#ifndef WEBCRAFT_HOST_FORM_HEADER_PARAMS_H_
#define WEBCRAFT_HOST_FORM_HEADER_PARAMS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct HeaderParams {
  std::string value;  ///< the text before the first ";", trimmed
  std::vector<std::pair<std::string, std::string>> params;  ///< in order

  /// The first parameter named `name` (ASCII case ignored).
  std::optional<std::string> Find(std::string_view name) const;
};

/// Splits a header value into its leading value and its parameters. A
/// quoted parameter may hold ";" and backslash escapes. Returns no value
/// for an unended quote or a parameter without "=".
std::optional<HeaderParams> ParseHeaderParams(std::string_view text);

/// `text` without the spaces and tabs at either end.
std::string_view TrimWhiteSpace(std::string_view text);

}  // namespace host

#endif  // WEBCRAFT_HOST_FORM_HEADER_PARAMS_H_
