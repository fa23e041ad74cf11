/*
 * Recognises a refusal by the start of the logger's format string and writes a whole HTTP response
 * straight to the socket. The socket and the status are kept per thread, so ServeOnThisThread must
 * run on the connection's thread before a message about it is logged. Once a status is set, later
 * messages on that thread are dropped until the next ServeOnThisThread.
 */
#include "host/serve/library_refusals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "host/translate/http_exchange.h"

namespace host {
namespace {

// How the library announces a response of its own; the status follows.
constexpr std::string_view kRefusalFormat = "Error processing request (HTTP response code is %u";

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
  // vsnprintf uses up `args`, so the status has to be read from a copy.
  va_copy(for_status, args);
  char line[1024];
  const int n = vsnprintf(line, sizeof line, format, args);
  // vsnprintf returns the untruncated length: for n = 3000 only 1023 bytes are written, without
  // the NUL.
  if (n > 0) (void)!write(STDERR_FILENO, line, std::min<std::size_t>(n, sizeof line - 1));
  // Compares the format, not the finished line, so text printed into a message cannot pass for a
  // refusal.
  if (std::string_view(format).substr(0, kRefusalFormat.size()) == kRefusalFormat)
    AnswerInPlaceOfLibrary(static_cast<int>(va_arg(for_status, unsigned)));
  va_end(for_status);
}

}  // namespace host
