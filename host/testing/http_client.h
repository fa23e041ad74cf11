// A raw HTTP/1.1 client for the server's tests: it writes exactly the bytes
// a test gives it to 127.0.0.1 and reads the answer with a timeout, so tests
// can send what no well-behaved client library would.
#ifndef WEBCRAFT_HOST_TESTING_HTTP_CLIENT_H_
#define WEBCRAFT_HOST_TESTING_HTTP_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host::testing {

struct HttpReply {
  int status = 0;  ///< 0 when no complete response arrived
  std::string statusLine;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  /// The first header of that name (ASCII case ignored), or nothing.
  std::optional<std::string> Header(const std::string& name) const;
};

/// One open connection to 127.0.0.1:port.
class Connection {
 public:
  explicit Connection(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return fd_ >= 0; }
  /// Sends all of `bytes`; false when the server closed the connection.
  bool Send(const std::string& bytes);
  /// Reads one response (framed by chunks, Content-Length, or the connection's end).
  /// `head_only` for the answer to HEAD, which has no body.
  HttpReply Read(bool head_only = false);
  /// True when the server closes the connection within `wait` (reading and
  /// dropping whatever it sends first).
  bool ClosedWithin(std::chrono::milliseconds wait);
  /// Whatever is left after the responses read so far, once the server has
  /// closed the connection; nothing when it is still open after `wait`.
  std::optional<std::string> RestUntilClosed(std::chrono::milliseconds wait);

 private:
  bool Fill();
  /// A chunked body into `body`; false when the connection ended first.
  bool ReadChunks(std::string& body);
  int fd_ = -1;
  std::string buffer_;
};

/// Sends `request` on a new connection and reads the one response.
HttpReply Fetch(uint16_t port, const std::string& request, bool head_only = false);

/// A GET of `target` with Connection: close.
HttpReply Get(uint16_t port, const std::string& target);

/// A POST of `body` to `target` with that content type.
HttpReply Post(uint16_t port, const std::string& target, const std::string& content_type,
               const std::string& body);

}  // namespace host::testing

#endif  // WEBCRAFT_HOST_TESTING_HTTP_CLIENT_H_
