// The CGI variables a web server passes on, the client's among them, as
// webcraft-cgi, webcraft-fcgi and a program started as a CGI program read
// them: each "NAME=value" line one variable, read as an environment is.
// Whatever they hold, the translation answers a request or a 400; a request
// keeps what the variables said of the body, never carries the Proxy header
// a client could set, and names every header; its log line is one line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/gateway/access_log.h"
#include "host/translate/cgi_variables.h"

namespace {

void CheckRequest(const host::CgiEnvironment& environment, const host::CgiInvocation& call) {
  if (call.request.method.empty()) abort();
  const auto length = environment.find("CONTENT_LENGTH");
  // Taken only as plain digits, which must then be the length.
  if (length != environment.end() && !length->second.empty() &&
      std::stoull(length->second) != call.contentLength) {
    abort();
  }
  for (const host::HttpHeader& header : call.request.headers) {
    if (header.name.empty()) abort();
    if (host::EqualsIgnoringCase(header.name, "Proxy")) abort();
    if (header.name.find('_') != std::string::npos) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<const char*> entries;
  for (const std::string& line : lines) entries.push_back(line.c_str());
  entries.push_back(nullptr);
  const host::CgiEnvironment environment = host::ReadEnvironment(entries.data());
  host::IsSearchWord(lines.front(), environment);
  const std::string log_line = host::FormatAccessLine(host::RecordOfVariables(environment));
  if (log_line.find('\n') != log_line.size() - 1) abort();
  const auto invocation = host::InvocationFromEnvironment(environment);
  if (const auto* call = std::get_if<host::CgiInvocation>(&invocation)) {
    CheckRequest(environment, *call);
  } else if (std::get<host::HttpError>(invocation).status != 400) {
    abort();
  }
  return 0;
}
