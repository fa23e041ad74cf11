// What text can stand in a profile so that the gateway framework's reader
// gives it back exactly. The reader ignores letter case in key names, drops
// white space around names and values, unwraps a value held in a matching
// pair of quotes, leaves keys beginning with ";" out of key lists, cuts a
// value at 4095 characters and fills key lists into 4096 characters.
#ifndef WEBCRAFT_HOST_PROFILE_WRITER_TEXT_H_
#define WEBCRAFT_HOST_PROFILE_WRITER_TEXT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace host {

/// Longest value the reader returns whole.
inline constexpr std::size_t kMaxProfileValue = 4095;
/// Room for one section's key list: every name plus its NUL.
inline constexpr std::size_t kMaxProfileKeyList = 4094;
/// Entries the framework loads from one list section.
inline constexpr std::size_t kMaxProfileListEntries = 100;
/// Longest form value that stands in the profile itself.
inline constexpr std::size_t kMaxLiteralValue = 254;
/// Longest form value written to a value file of its own; longer ones stay
/// in the content file and are named by place.
inline constexpr std::size_t kMaxExternalValue = 65535;

/// Why `name` cannot be a key the reader finds and lists as written, or no
/// value when it can: empty, a control character, "=", "[" or "]", white
/// space at either end, or a first character ";" or "#".
std::optional<std::string> ProfileKeyProblem(std::string_view name);

/// The text to write after "=" so that the reader returns `value` exactly:
/// the value itself, or the value in double quotes when white space at its
/// ends or an outer quote pair would otherwise be lost. No value when the
/// reader cannot return it: a control character other than tab, or more
/// than kMaxProfileValue bytes (one less when it needs the quotes).
std::optional<std::string> ProfileValueText(std::string_view value);

/// True when a form value may stand in the profile as it is: at most
/// kMaxLiteralValue bytes, no control character, no white space at either
/// end and no outer quote pair.
bool IsLiteralFormValue(std::string_view value);

/// `name` with its ASCII letters in lower case, as the reader compares keys.
std::string FoldKeyCase(std::string_view name);

}  // namespace host

#endif  // WEBCRAFT_HOST_PROFILE_WRITER_TEXT_H_
