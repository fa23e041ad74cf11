// One HTTP exchange as the host side sees it, independent of the HTTP server
// library that received it: the request handed to a gateway program and the
// error answer that ends an exchange early.
#ifndef WEBCRAFT_HOST_HTTP_EXCHANGE_H_
#define WEBCRAFT_HOST_HTTP_EXCHANGE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

/// One header line: the name as sent (any letter case) and its value with
/// the surrounding white space already removed by the HTTP parser.
struct HttpHeader {
  std::string name;
  std::string value;
};

/// A request without its body, which goes straight into the request's
/// content file as it arrives (see ContentFile).
struct HttpRequest {
  std::string method;               ///< "GET", "POST", "HEAD", ...
  std::string target;               ///< the request target exactly as sent
  std::string path;                 ///< the target's path, percent-decoded
  std::string query;                ///< the text after "?", as sent (not decoded)
  std::string protocol;             ///< "HTTP/1.0" or "HTTP/1.1"
  std::vector<HttpHeader> headers;  ///< in the order received
  std::string peerAddress;          ///< numeric address of the client
  std::string serverName;           ///< host name the server answers as
  uint16_t serverPort = 0;
  /// Empty unless the server itself authenticated the client; header
  /// contents never fill these.
  std::string authenticatedUser;
  std::string authenticationMethod;
};

/// "This exchange ends with status `status`": `message` is one short line
/// for the client and the log, never containing request bytes unescaped.
struct HttpError {
  int status = 500;
  std::string message;
  /// For the log in place of `message`, where it may say more than the
  /// client is told; empty: the message.
  std::string note{};
};

/// The value of the first header named `name` (ASCII case ignored), or
/// nothing when the request has none.
std::optional<std::string_view> FindHeader(const HttpRequest& request, std::string_view name);

/// True when `a` and `b` are equal ignoring ASCII letter case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

/// The reason phrase of a status code ("Bad Gateway"), or "Unknown".
std::string_view ReasonPhrase(int status);

/// The error for a request's file that could not be made or written, as
/// `error` (an errno value) says why: 503, to be tried again, when the file
/// system or the quota is full, which the requests in flight free as they
/// end; else 500.
HttpError StorageError(int error, std::string message);

/// The largest request body a front end takes unless told otherwise.
inline constexpr uint64_t kDefaultMaxBodyBytes = 16u << 20;

/// The answer to a body larger than the limit.
HttpError BodyTooLarge();

/// The header fields of the page for `error`: its type, and for a 503 when
/// to try again.
std::vector<HttpHeader> ErrorPageHeaders(const HttpError& error);

/// A small HTML page for `error`: title and one paragraph, the message
/// HTML-escaped. Served with Content-Type "text/html; charset=utf-8".
std::string ErrorPageHtml(const HttpError& error);

}  // namespace host

#endif  // WEBCRAFT_HOST_HTTP_EXCHANGE_H_
