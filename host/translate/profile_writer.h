// Turns one HTTP request into the files a gateway program reads: the
// profile describing the request, the content file holding the raw body and
// one value file for each form value that cannot stand in the profile.
#ifndef WEBCRAFT_HOST_PROFILE_WRITER_H_
#define WEBCRAFT_HOST_PROFILE_WRITER_H_

#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/translate/content_file.h"
#include "host/translate/http_exchange.h"

namespace host {

/// What the server tells every gateway program about itself.
struct GatewaySettings {
  std::string serverSoftware = "webcraft-serve/1.0";
  std::string serverAdmin;  ///< e-mail address the error page links to
  bool debugMode = false;
  /// Absolute directory served as documents; Physical Path is the Logical
  /// Path under it. Empty: Physical Path stays empty.
  std::string documentRoot;
  /// Seconds east of GMT at `now`. Unset: the local zone's offset.
  std::function<long(std::time_t now)> gmtOffset;
};

/// How the program names files: a native program takes the server's own
/// paths; a Windows program under Wine takes them as Wine maps the file
/// system (drive Z: for the root, backslashes).
enum class ProgramForm { kNative, kWindows };

/// Where the request goes: the program's URL path ("/cgi-win/pizza.exe")
/// and the rest of the decoded path after it ("" or "/selector").
struct GatewayTarget {
  std::string executablePath;
  std::string logicalPath;
  ProgramForm form = ProgramForm::kNative;
};

/// The profile's name in its request's directory.
inline constexpr char kProfileFileName[] = "request.ini";

/// The files written for one request, all inside `directory`. The program
/// writes `outputPath`; nothing has created it yet.
struct GatewayFiles {
  std::string directory;
  std::string profilePath;
  std::string contentPath;
  std::string outputPath;
  std::vector<std::string> valueFiles;
};

/// Writes the value files and the profile for `request`, whose body is
/// `content` (made in `directory` with ContentFile::Create and written to
/// its end), into `directory`, an existing private directory (mode 0700)
/// whose path holds no space and no control character. Every file is
/// created anew (CreateRequestFile: O_EXCL, O_NOFOLLOW, mode 0644). The form
/// is read from `content` in pieces, so that memory stays small whatever
/// the body.
///
/// Every text the profile holds reads back exactly through the framework's
/// profile reader; a request whose data cannot be carried that way is
/// refused rather than altered: 400 for a form field name that cannot be a
/// profile key, a malformed form body or too many fields, 414 for a path
/// or query string too long for the reader, 431 for a header that cannot
/// be carried, 500 when a file cannot be written. For a Windows program
/// every file the profile names is named in Windows form; `GatewayFiles`
/// keeps the server's own paths. Files already written on
/// an error path stay in `directory` for the caller to remove with it.
///
/// With `profile_fd`, the profile is written into that empty file, open for
/// writing at its path (kProfileFileName in `directory`), instead of into a
/// file created for it.
std::variant<GatewayFiles, HttpError> WriteGatewayRequest(
    const HttpRequest& request, const GatewayTarget& target, const GatewaySettings& settings,
    const std::string& directory, const ContentFile& content, int profile_fd = -1);

/// Writes one value file holding `value`, the `number`th of its request
/// (from 1); its path, or nothing when it cannot (errno tells why).
using ValueFileWriter =
    std::function<std::optional<std::string>(std::string_view value, std::size_t number)>;

/// Where the files of a request go when they are not all in one directory
/// of its own: the paths the profile gives the profile itself and the
/// program's output file, and how each value file is made. Every path
/// holds no space and no control character.
struct RequestFilePlaces {
  std::string profilePath;
  std::string outputPath;
  ValueFileWriter writeValueFile;
  /// Where set, also given the profile's text as written.
  std::string* profileText = nullptr;
};

/// WriteGatewayRequest for files placed by `places`, the profile written
/// into `profile_fd`, an empty file open for writing at places.profilePath.
/// `GatewayFiles::directory` is empty.
std::variant<GatewayFiles, HttpError> WriteGatewayRequest(
    const HttpRequest& request, const GatewayTarget& target, const GatewaySettings& settings,
    const RequestFilePlaces& places, const ContentFile& content, int profile_fd);

}  // namespace host

#endif  // WEBCRAFT_HOST_PROFILE_WRITER_H_
