#include "host/testing/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace host::testing {

std::optional<std::string> HttpReply::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

Connection::Connection(uint16_t port, std::chrono::milliseconds timeout) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Split into seconds and microseconds: 1500 ms becomes 1 and 500000. Set before connect, so that
  // on Linux the send timeout bounds connecting too.
  timeval tv{static_cast<time_t>(timeout.count() / 1000),
             static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

Connection::~Connection() {
  if (fd_ >= 0) close(fd_);
}

bool Connection::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the test.
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Appends one batch of received bytes. False means the end of the connection, an error or the
// receive timeout, and callers can't tell which.
bool Connection::Fill() {
  char chunk[65536];
  ssize_t n;
  do {
    n = recv(fd_, chunk, sizeof chunk, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

bool Connection::ReadChunks(std::string& body) {
  for (;;) {
    std::size_t line_end;
    while ((line_end = buffer_.find("\r\n")) == std::string::npos)
      if (!Fill()) return false;
    // strtoull stops at the first character that is no hex digit, so the line end or a chunk
    // extension does no harm.
    const std::size_t size = std::strtoull(buffer_.c_str(), nullptr, 16);
    // The chunk's data and its closing line end must both be there. For "5\r\nhello\r\n", line_end
    // is 1 and 1 + 2 + 5 + 2 = 10 bytes are needed and then erased.
    while (buffer_.size() < line_end + 2 + size + 2)
      if (!Fill()) return false;
    body.append(buffer_, line_end + 2, size);
    buffer_.erase(0, line_end + 2 + size + 2);
    // No trailers: the last chunk's empty line ends the body.
    if (size == 0) return true;
  }
}

// The status is set last, so a reply cut short returns with 0 even when its status line and
// headers were read.
HttpReply Connection::Read(bool head_only) {
  HttpReply reply;
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) return reply;
  }
  const std::string head = buffer_.substr(0, end);
  buffer_.erase(0, end + 4);
  std::size_t line_end = head.find("\r\n");
  reply.statusLine = head.substr(0, line_end);
  for (std::size_t start = line_end; start != std::string::npos && start < head.size();) {
    start += 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end - start);
    const std::size_t colon = line.find(':');
    // The value starts after the colon and one space. The min keeps substr in range for a line
    // such as "X-Empty:", which gives an empty value.
    if (colon != std::string::npos)
      reply.headers.emplace_back(line.substr(0, colon),
                                 line.substr(std::min(line.size(), colon + 2)));
    start = line_end;
  }
  const auto length = reply.Header("Content-Length");
  const auto encoding = reply.Header("Transfer-Encoding");
  // The answer to HEAD may carry a Content-Length with no body behind it; waiting for those bytes
  // would run into the timeout.
  if (head_only) {
  } else if (encoding && encoding->find("chunked") != std::string::npos) {
    // Servers in front of a program may send its body in chunks.
    if (!ReadChunks(reply.body)) return reply;
  } else if (length) {
    const std::size_t want = std::strtoull(length->c_str(), nullptr, 10);
    while (buffer_.size() < want && Fill()) {
    }
    if (buffer_.size() < want) return reply;
    reply.body = buffer_.substr(0, want);
    buffer_.erase(0, want);
  } else {
    // With no length given, the body is whatever comes before Fill fails.
    while (Fill()) {
    }
    reply.body = std::move(buffer_);
    buffer_.clear();
  }
  // "HTTP/1.1 200 OK" gives 200, as atoi stops at the next space. Without a space, npos + 1 wraps
  // to 0 and the line is read from its start.
  reply.status = std::atoi(reply.statusLine.c_str() + reply.statusLine.find(' ') + 1);
  return reply;
}

bool Connection::ClosedWithin(std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A poll that times out or is interrupted goes back to the deadline check.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    if (recv(fd_, chunk, sizeof chunk, 0) <= 0) return true;
  }
}

std::optional<std::string> Connection::RestUntilClosed(std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    // The buffer may already hold bytes that Read left over, so they come first in the result.
    if (!Fill()) return std::move(buffer_);
  }
}

HttpReply Fetch(uint16_t port, const std::string& request, bool head_only) {
  Connection connection(port);
  if (!connection.ok() || !connection.Send(request)) return {};
  return connection.Read(head_only);
}

HttpReply Get(uint16_t port, const std::string& target) {
  return Fetch(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

HttpReply Post(uint16_t port, const std::string& target, const std::string& content_type,
               const std::string& body) {
  return Fetch(port, "POST " + target +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                         "Content-Type: " +
                         content_type + "\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\n\r\n" + body);
}

}  // namespace host::testing
