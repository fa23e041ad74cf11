// A CGI environment, as a web server gives a program: lines of NAME=value.
// Whatever it holds, the translation answers a request or an error, and a
// request it answers keeps what the environment said of the body.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/translate/cgi_variables.h"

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
  const auto invocation = host::InvocationFromEnvironment(environment);
  if (const auto* call = std::get_if<host::CgiInvocation>(&invocation)) {
    if (call->request.method.empty()) abort();
    const auto length = environment.find("CONTENT_LENGTH");
    // Taken only as plain digits, which must then be the length.
    if (length != environment.end() && !length->second.empty() &&
        std::stoull(length->second) != call->contentLength) {
      abort();
    }
    for (const host::HttpHeader& header : call->request.headers) {
      if (header.name.empty()) abort();
    }
  } else if (std::get<host::HttpError>(invocation).status != 400) {
    abort();
  }
  return 0;
}
