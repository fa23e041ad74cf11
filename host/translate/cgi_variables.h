// webcraft-cgi: runs a gateway program under a standard web server (Apache,
// nginx with fcgiwrap, lighttpd) that speaks CGI/1.1. This part translates
// the CGI environment into a request and a gateway response back into CGI
// output; running the program is the server side's process runner.
#ifndef WEBCRAFT_HOST_CGI_ADAPTER_H_
#define WEBCRAFT_HOST_CGI_ADAPTER_H_

#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "host/translate/gateway_response.h"
#include "host/translate/http_exchange.h"
#include "host/translate/profile_writer.h"

namespace host {

/// The variables of a CGI environment, by name.
using CgiEnvironment = std::map<std::string, std::string, std::less<>>;

/// `environment` ("NAME=value" entries, null-terminated, as `environ`) as a
/// map; an entry without "=" is left out.
CgiEnvironment ReadEnvironment(const char* const* environment);

/// What a CGI server said about the request, without its body.
struct CgiInvocation {
  HttpRequest request;  ///< body still empty
  GatewayTarget target;
  GatewaySettings settings;
  std::size_t contentLength = 0;  ///< body bytes to read from standard input
  /// No CONTENT_LENGTH for a body the client sent in chunks: the server
  /// passes it whole and ends standard input after it (Apache does).
  bool bodyUntilEnd = false;
};

/// The request the server describes: REQUEST_METHOD, SERVER_PROTOCOL,
/// SCRIPT_NAME (the Executable Path) and PATH_INFO (the Logical Path),
/// QUERY_STRING, CONTENT_TYPE and CONTENT_LENGTH, each HTTP_* variable as a
/// header (HTTP_PROXY never, the variable an attacker's "Proxy" header
/// sets, nor HTTP_CONTENT_TYPE and HTTP_CONTENT_LENGTH, which CONTENT_*
/// stand for), REMOTE_ADDR, SERVER_NAME, SERVER_PORT, REMOTE_USER with AUTH_TYPE
/// (the server authenticated that user), a body to the end of the input for
/// a chunked one (HTTP_TRANSFER_ENCODING without CONTENT_LENGTH), and for
/// the settings
/// SERVER_SOFTWARE, SERVER_ADMIN, DOCUMENT_ROOT and WEBCRAFT_DEBUG_MODE
/// ("Yes" turns it on). 400 for a missing method or a bad CONTENT_LENGTH.
std::variant<CgiInvocation, HttpError> InvocationFromEnvironment(
    const CgiEnvironment& environment);

/// True when `argument` is the first of the search words a server puts on
/// the command line for a query without "=" (RFC 3875 section 4.4), and so
/// is the client's text, never the name of a program to run.
bool IsSearchWord(std::string_view argument, const CgiEnvironment& environment);

/// "User-Agent" for "HTTP_USER_AGENT": words split at "_", each capitalised.
std::string HeaderNameFromVariable(std::string_view variable);

/// The CGI header block for `response`, ended by its empty line: a Status
/// line (also for a non-parsed response, which CGI cannot pass through),
/// the headers and the Content-Length of the body.
std::string CgiResponseHead(const GatewayResponse& response);

}  // namespace host

#endif  // WEBCRAFT_HOST_CGI_ADAPTER_H_
