#include "host/gateway/reply.h"

#include "host/translate/cgi_variables.h"

namespace host {

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    status = other.status;
    headers = std::move(other.headers);
    body = std::move(other.body);
    note = std::move(other.note);
    fd_ = other.fd_;
    offset_ = other.offset_;
    length_ = other.length_;
    other.fd_ = -1;
  }
  return *this;
}

Reply Reply::Error(const HttpError& error) {
  Reply reply;
  reply.status = error.status;
  reply.body = ErrorPageHtml(error);
  reply.note = error.note.empty() ? error.message : error.note;
  reply.headers = ErrorPageHeaders(error);
  return reply;
}

void Reply::AttachFile(int fd, uint64_t offset, uint64_t length) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  offset_ = offset;
  length_ = length;
}

int Reply::ReleaseFile() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::string CgiHeadOf(const Reply& reply) {
  GatewayResponse response;
  response.status = reply.status;
  response.headers = reply.headers;
  response.bodyLength = reply.has_file() ? reply.file_length() : reply.body.size();
  return CgiResponseHead(response);
}

}  // namespace host
