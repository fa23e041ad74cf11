// CGI/1.1 on the host's side: the environment a standard web server (Apache,
// nginx with fcgiwrap, lighttpd) gives a CGI program, as a request, and a
// gateway response back as CGI output. webcraft-cgi and webcraft-fcgi use
// it in front of a program; a program started as a CGI program itself uses
// it in place of a profile.
#ifndef WEBCRAFT_HOST_CGI_VARIABLES_H_
#define WEBCRAFT_HOST_CGI_VARIABLES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/translate/content_file.h"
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
std::variant<CgiInvocation, HttpError> InvocationFromEnvironment(const CgiEnvironment& environment);

/// True when `argument` is the first of the search words a server puts on
/// the command line for a query without "=" (RFC 3875 section 4.4), and so
/// is the client's text, never the name of a program to run.
bool IsSearchWord(std::string_view argument, const CgiEnvironment& environment);

/// "User-Agent" for "HTTP_USER_AGENT": words split at "_", each capitalised.
std::string HeaderNameFromVariable(std::string_view variable);

/// The CGI header block for `response`, ended by its empty line: a Status
/// line with the status's standard phrase (also for a non-parsed response,
/// which CGI cannot pass through), the headers and the Content-Length of
/// the body.
std::string CgiResponseHead(const GatewayResponse& response);

/// The settings of the command line, completed by those the web server
/// sent with the request: a setting given on the command line wins. Where
/// neither names a Server Admin, the programs are told "webmaster@" and
/// `server_name`, as webcraft-serve tells them.
GatewaySettings MergedSettings(GatewaySettings flags, const GatewaySettings& server,
                               const std::string& server_name);

/// A complete CGI response for `error`: its status and a short HTML page.
std::string CgiErrorResponse(const HttpError& error);

/// The variable `name`, or `fallback` when it is unset or empty.
std::string CgiSetting(const CgiEnvironment& environment, const char* name,
                       const std::string& fallback);

/// A numeric setting; `fallback` when it is unset or not a plain number.
uint64_t CgiNumberSetting(const CgiEnvironment& environment, const char* name, uint64_t fallback);

/// Where each piece of a request body goes; answers why a piece was
/// refused, or nothing.
using BodySink = std::function<std::optional<HttpError>(std::string_view piece)>;

/// The request body from `input_fd` to `take`, a piece at a time, so that
/// no body is held in memory however large the server lets it be:
/// contentLength bytes, or for a body of unknown length (a chunked one that
/// the server passes on as it comes) all there is up to `limit` and one byte
/// more, which `take` is to refuse. 400 for a body that ends early.
std::optional<HttpError> ReceiveCgiBody(const CgiInvocation& call, uint64_t limit, int input_fd,
                                        const BodySink& take);

/// Writes `head`, then `length` bytes of the file open as `fd` from
/// `offset`, to `out_fd`, 64 KiB at a time; the head goes out with the
/// first block, so that a page of the usual size reaches the server in one
/// write. False when a read or a write fails.
bool SendCgiResponse(std::string head, int fd, uint64_t offset, uint64_t length, int out_fd);

/// Writes all of `bytes` to `fd`; false when it cannot.
bool WriteAllTo(int fd, std::string_view bytes);

}  // namespace host

#endif  // WEBCRAFT_HOST_CGI_VARIABLES_H_
