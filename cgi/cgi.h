// The gateway framework's public face: what an application hook may read and
// call. One process answers one request; the web server has described it in a
// profile file whose path is the first token of the command line.
#ifndef WEBCRAFT_CGI_CGI_H_
#define WEBCRAFT_CGI_CGI_H_

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace cgi {

/// Capacity of every list of the request (accept types, extra headers, form
/// fields, huge fields). Keys past it are ignored without a message.
inline constexpr int kListCapacity = 100;

/// Slots of the command-line token list; the ninth takes the rest of the line.
inline constexpr int kCommandArgSlots = 9;

/// Error numbers raised by the framework. Only kNoSuchField is fixed by
/// contract; the error page shows the description, never the number.
enum CgiErrorNumber : int32_t {
  kBadNumber = 13,        ///< a profile text that does not read as a number
  kNumberOutOfRange = 6,  ///< a number that does not fit its field
  kFileError = 53,        ///< a file that cannot be opened, read or written
  kBadFileMode = 52,      ///< a write while the output channel is not open
  kMalformedValue = 5,    ///< a list value of the wrong shape
  kNoSuchField = 32757,   ///< GetField found no form field of that name
};

/// The framework's error. Raised as an exception; unwinds to the nearest
/// handler, which is the trap of RunRequest unless the application armed one.
class CgiError : public std::exception {
 public:
  CgiError(int32_t number, std::string description)
      : number(number), description(std::move(description)) {}
  const char* what() const noexcept override { return description.c_str(); }

  int32_t number;
  std::string description;
};

/// A name and a value: an accept type and its parameters, an extra header, or
/// a form field.
struct CgiPair {
  std::string name;
  std::string value;
};

/// A form field whose value the server left in the content file: only its
/// place there is known. The framework never reads the content file.
struct HugeFieldRef {
  std::string name;
  int32_t offset = 0;
  int32_t length = 0;
};

/// The request, as the framework loaded it. Written only while it is loaded;
/// applications read it through Request().
struct CgiRequest {
  std::string serverSoftware;
  std::string serverName;
  int16_t serverPort = -1;  ///< -1 when the profile gives no port
  std::string requestProtocol;
  std::string serverAdmin;
  std::string cgiVersion;
  std::string requestMethod;
  std::string logicalPath;
  std::string physicalPath;
  std::string executablePath;
  std::string queryString;
  std::string remoteHost;
  std::string remoteAddress;
  std::string authenticatedUser;
  std::string rfc931Identity;
  std::string authenticationMethod;
  std::string contentType;
  int32_t contentLength = 0;  ///< 0 when the profile gives no length
  std::string referer;
  std::string from;
  std::array<CgiPair, kListCapacity> acceptTypes;
  int16_t acceptTypeCount = 0;
  std::array<CgiPair, kListCapacity> extraHeaders;
  int16_t extraHeaderCount = 0;
  std::array<CgiPair, kListCapacity> formFields;  ///< literal, then external
  int16_t formFieldCount = 0;
  std::array<HugeFieldRef, kListCapacity> hugeFields;
  int16_t hugeFieldCount = 0;
  std::string contentFile;
  std::string outputFile;
  bool debugMode = false;
  double gmtOffset = 0.0;  ///< the server's GMT offset in days
  std::string profilePath;
  // outputChannel lives in the output module: one open file per process.
  std::string errorText;
  std::array<std::string, kCommandArgSlots> commandArgs;
};

/// The process-wide request. Complete once the application hook is called.
const CgiRequest& Request();

/// Writes `text` and CR LF to the output file, byte for byte. Raises
/// CgiError(kBadFileMode) while the output file is not open, and
/// CgiError(kFileError) when the write fails.
void WriteLine(std::string_view text);

/// The value of the first form field (literal or external) named exactly
/// `name`, with leading and trailing spaces (not tabs) removed. Raises
/// CgiError(kNoSuchField) when there is none. Huge fields are not searched.
std::string GetField(std::string_view name);

/// GetField's value, or nothing when no form field is named `name`: for a
/// program to which a missing field is an answer rather than a failure, and
/// which would otherwise pay for an exception to learn it.
std::optional<std::string> GetFieldIfPresent(std::string_view name);

/// The value of the first form field named exactly `name`, as stored; for a
/// missing field the marker ??no such field "name"??. Never raises.
std::string GetFieldOrMarker(std::string_view name);

/// `text` with & < > " ' replaced by character references, so that request
/// data written into a page stays text.
std::string HtmlEscape(std::string_view text);

/// The application hook: each gateway program defines exactly one. Called
/// once, after the request is loaded and the output file is open.
void HandleRequest();

/// The whole life of a gateway process: load the request, call the hook,
/// close the output file; any CgiError on the way becomes the error page.
/// Returns the process's exit status: 0 when the hook's response was
/// written, non-zero otherwise (the error page ends the process itself).
int RunRequest();

}  // namespace cgi

#endif  // WEBCRAFT_CGI_CGI_H_
