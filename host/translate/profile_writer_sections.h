// The profile of one request, built in memory section by section before
// anything is written, so a request that cannot be carried is refused
// whole.
#ifndef WEBCRAFT_HOST_PROFILE_WRITER_SECTIONS_H_
#define WEBCRAFT_HOST_PROFILE_WRITER_SECTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/translate/http_exchange.h"
#include "host/translate/profile_writer.h"

namespace host {

/// A key and the text written after its "=", already in reader form.
struct ProfileEntry {
  std::string key;
  std::string text;
};

struct ProfileSection {
  std::string name;
  std::vector<ProfileEntry> entries;

  /// Adds `value` under `key` in reader form; on a value the reader cannot
  /// return, an error naming `what`: `status` when it is too long, 400 when
  /// it holds a control character.
  std::optional<HttpError> Add(std::string_view key, std::string_view value, int status,
                               std::string_view what);
};

using SectionOrError = std::variant<ProfileSection, HttpError>;

/// [CGI]: the server and request variables, the body being
/// `contentLength` bytes. Keys with nothing to say are left out, which the
/// framework reads as empty.
SectionOrError BuildCgiSection(const HttpRequest& request, const GatewayTarget& target,
                               const GatewaySettings& settings, uint64_t contentLength);

/// [Accept]: each media type of the Accept headers, with "Yes" or the text
/// of its parameters; a repeated type keeps its first entry.
SectionOrError BuildAcceptSection(const HttpRequest& request);

/// [Extra Headers]: the headers [CGI] and [Accept] do not carry, repeated
/// ones joined into one entry; credentials are never passed on.
SectionOrError BuildExtraHeadersSection(const HttpRequest& request);

/// The Logical Path under `documentRoot`, or empty when there is no root
/// or no Logical Path, or a ".." segment would lead out of the root.
std::string PhysicalPathFor(std::string_view documentRoot, std::string_view logicalPath);

/// An error when `section`'s key list would not fit the reader's buffer or
/// its entries would pass the framework's list capacity.
std::optional<HttpError> CheckListSection(const ProfileSection& section, int status,
                                          std::string_view what);

/// The profile's text: each section's header line, then its key lines,
/// lines ended by CR LF.
std::string RenderProfile(const std::vector<ProfileSection>& sections);

/// `text` fit for a one-line message: control bytes and non-ASCII bytes
/// as \xNN, at most 60 characters of the original.
std::string PrintableForMessage(std::string_view text);

}  // namespace host

#endif  // WEBCRAFT_HOST_PROFILE_WRITER_SECTIONS_H_
