#include "host/serve/library_refusals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "host/serve/message_throttle.h"
#include "host/translate/http_exchange.h"

namespace host {
namespace {

// How the library announces a response of its own; the status follows.
constexpr std::string_view kRefusalFormat = "Error processing request (HTTP response code is %u";

// A message the library repeats is written at most this often: out of
// descriptors, it says so at every attempt to accept a connection.
constexpr std::chrono::seconds kRepeatInterval{10};

// While this is -1, a refusal is logged but not answered.
thread_local int served_socket = -1;
thread_local int refused_status = 0;

std::string RefusalMessage(unsigned status) {
  switch (status) {
    case 413:
      return "The request body is too large.";
    case 414:
      return "The request target is too long.";
    case 431:
      return "The request's header lines are too large.";
    case 400:
      return "The request is malformed.";
    default:
      return "The request cannot be served.";
  }
}

std::string RefusalResponse(int status) {
  const std::string page = ErrorPageHtml({status, RefusalMessage(static_cast<unsigned>(status))});
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(ReasonPhrase(status)) +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

void SendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE could end the
    // process.
    const ssize_t n = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void AnswerInPlaceOfLibrary(int status) {
  if (served_socket < 0 || refused_status != 0) return;
  refused_status = status;
  SendAll(served_socket, RefusalResponse(status));
  // The library's own response now fails to send, and it closes.
  shutdown(served_socket, SHUT_WR);
}

MessageThrottle& Throttle() {
  static MessageThrottle* throttle = new MessageThrottle(kRepeatInterval);  // outlives every thread
  return *throttle;
}

// In one write, so that lines of different threads do not interleave.
void WriteUnlessRepeated(const char* format, va_list args) {
  uint64_t left_out = 0;
  if (!Throttle().Admit(format, MessageThrottle::Clock::now(), left_out)) return;
  char text[1024];
  const int n = vsnprintf(text, sizeof text, format, args);
  if (n <= 0) return;
  std::string line(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1));
  if (left_out > 0) {
    while (!line.empty() && line.back() == '\n') line.pop_back();
    line += " [and " + std::to_string(left_out) + " times more, not written, since it was last]\n";
  }
  (void)!write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

void ServeOnThisThread(int socket) {
  served_socket = socket;
  refused_status = 0;
}

int RefusedOnThisThread() { return refused_status; }

void LogLibraryMessage(void*, const char* format, va_list args) {
  // What follows a refusal answered here is the library failing to send on
  // the connection ended for it: no news.
  if (refused_status != 0) return;
  va_list for_status;
  va_copy(for_status, args);
  WriteUnlessRepeated(format, args);
  if (std::string_view(format).substr(0, kRefusalFormat.size()) == kRefusalFormat)
    AnswerInPlaceOfLibrary(static_cast<int>(va_arg(for_status, unsigned)));
  va_end(for_status);
}

}  // namespace host
