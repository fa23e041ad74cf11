// What the server sends for one request, before it becomes the HTTP library's
// response: either a small body held in memory or a stretch of an open file,
// so that a program's output is streamed and never loaded whole.
#ifndef WEBCRAFT_HOST_REPLY_H_
#define WEBCRAFT_HOST_REPLY_H_

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/translate/http_exchange.h"

namespace host {

class Reply {
 public:
  Reply() = default;
  Reply(Reply&& other) noexcept { *this = std::move(other); }
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  ~Reply() {
    if (fd_ >= 0) close(fd_);
  }

  /// The short HTML page for `error`; 503 also says when to come back.
  static Reply Error(const HttpError& error);

  int status = 200;
  std::vector<HttpHeader> headers;
  std::string body;  ///< used when no file is attached
  /// What the access log says beside the status, e.g. the program's end.
  std::string note;

  /// Sends `length` bytes of `fd` from `offset` instead of `body`; the reply
  /// owns (and closes) the descriptor.
  void AttachFile(int fd, uint64_t offset, uint64_t length);
  /// Hands the descriptor over to the caller, who closes it from now on.
  int ReleaseFile();
  bool has_file() const { return fd_ >= 0; }
  uint64_t file_offset() const { return offset_; }
  uint64_t file_length() const { return length_; }

 private:
  int fd_ = -1;
  uint64_t offset_ = 0;
  uint64_t length_ = 0;
};

/// The CGI header block of `reply`, ended by its empty line: what
/// webcraft-fcgi and webcraft-cgi hand their web server before the body.
std::string CgiHeadOf(const Reply& reply);

}  // namespace host

#endif  // WEBCRAFT_HOST_REPLY_H_
