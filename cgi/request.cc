// Loading the request's variables, in the order that keeps a response from
// being started before the values that must not fail have been read.
#include <limits>

#include "cgi/internal.h"
#include "cgi/output.h"
#include "cgi/profile_reader.h"

namespace cgi {
namespace {

constexpr double kSecondsPerDay = 86400.0;

struct TextKey {
  const char* key;
  std::string CgiRequest::*field;
};

// The text variables of [CGI], in the order they are read.
constexpr TextKey kCgiTexts[] = {
    {"Server Software", &CgiRequest::serverSoftware},
    {"Server Name", &CgiRequest::serverName},
    {"Request Protocol", &CgiRequest::requestProtocol},
    {"Server Admin", &CgiRequest::serverAdmin},
    {"CGI Version", &CgiRequest::cgiVersion},
    {"Request Method", &CgiRequest::requestMethod},
    {"Logical Path", &CgiRequest::logicalPath},
    {"Physical Path", &CgiRequest::physicalPath},
    {"Executable Path", &CgiRequest::executablePath},
    {"Query String", &CgiRequest::queryString},
    {"Remote Host", &CgiRequest::remoteHost},
    {"Remote Address", &CgiRequest::remoteAddress},
    {"Authenticated User", &CgiRequest::authenticatedUser},
    {"RFC-931 Identity", &CgiRequest::rfc931Identity},
    {"Authentication Method", &CgiRequest::authenticationMethod},
    {"Content Type", &CgiRequest::contentType},
    {"Referer", &CgiRequest::referer},
    {"From", &CgiRequest::from},
};

void LoadNumbers(CgiRequest& request) {
  std::string length = ReadProfileValue("CGI", "Content Length");
  request.contentLength =
      length.empty() ? 0
                     : ParseWholeNumber(length, std::numeric_limits<int32_t>::min(),
                                        std::numeric_limits<int32_t>::max(), "\"Content Length\"");
  std::string port = ReadProfileValue("CGI", "Server Port");
  request.serverPort = port.empty() ? -1
                                    : static_cast<int16_t>(ParseWholeNumber(
                                          port, std::numeric_limits<int16_t>::min(),
                                          std::numeric_limits<int16_t>::max(), "\"Server Port\""));
}

}  // namespace

namespace {

// Built when the program is compiled, so that it lies in the program's data
// as a file page: a page of it is copied only once a value lands on it,
// while building its hundreds of empty texts at start would lay all 24 KB of
// it into fresh memory. Clang 14 cannot evaluate the standard library's
// empty text at compile time, so there it is built at start. Never
// destroyed: the process ends with its request, and taking the texts down
// would only touch their memory once more.
#ifdef __clang__
#define WEBCRAFT_BUILT_AT_COMPILE_TIME
#else
#define WEBCRAFT_BUILT_AT_COMPILE_TIME constinit
#endif
union RequestStorage {
  constexpr RequestStorage() : request() {}
  ~RequestStorage() {}
  CgiRequest request;
};
WEBCRAFT_BUILT_AT_COMPILE_TIME RequestStorage storage;

}  // namespace

CgiRequest& MutableRequest() { return storage.request; }

const CgiRequest& Request() { return MutableRequest(); }

void LoadRequest() {
  SplitCommandLine();
  LoadRequestFrom(MutableRequest().commandArgs[0]);
}

void LoadRequestFrom(const std::string& profile_path) {
  CgiRequest& request = MutableRequest();
  request.profilePath = profile_path;
  for (const TextKey& text : kCgiTexts) {
    request.*text.field = ReadProfileValue("CGI", text.key);
  }
  LoadNumbers(request);
  // An empty offset is refused too: a server that forgets it would
  // otherwise have every date of the response silently off.
  request.gmtOffset =
      ParseRealNumber(ReadProfileValue("System", "GMT Offset"), "\"GMT Offset\"") / kSecondsPerDay;
  request.contentFile = ReadProfileValue("System", "Content File");
  request.outputFile = ReadProfileValue("System", "Output File");
  output::Open(request.outputFile);
  request.debugMode = ReadProfileValue("System", "Debug Mode").starts_with('Y');
  LoadAcceptTypes();
  LoadExtraHeaders();
  LoadFormFields();
}

}  // namespace cgi
