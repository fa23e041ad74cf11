// The CGI variables a web server passes on, the client's among them, as the
// adapter and the responder read them: each "NAME=value" line one variable.
// A request never carries the Proxy header a client could set, its headers
// are the HTTP_* variables, and its log line is always one line.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "host/gateway/access_log.h"
#include "host/translate/cgi_variables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  host::CgiEnvironment environment;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos)
      environment.insert_or_assign(std::string(line.substr(0, equals)),
                                   std::string(line.substr(equals + 1)));
  }
  const std::string log_line = host::FormatAccessLine(host::RecordOfVariables(environment));
  if (log_line.find('\n') != log_line.size() - 1) abort();
  const auto invocation = host::InvocationFromEnvironment(environment);
  const auto* call = std::get_if<host::CgiInvocation>(&invocation);
  if (!call) return 0;
  if (call->request.method.empty()) abort();
  for (const host::HttpHeader& header : call->request.headers) {
    if (host::EqualsIgnoringCase(header.name, "Proxy")) abort();
    if (header.name.find('_') != std::string::npos) abort();
  }
  return 0;
}
