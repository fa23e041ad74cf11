// The server's access log: one line per request in the Common Log Format,
// which log tools read, with the server's own fields after it. Written to
// standard error, or to a file that can be reopened after logrotate moved it.
#ifndef WEBCRAFT_HOST_ACCESS_LOG_H_
#define WEBCRAFT_HOST_ACCESS_LOG_H_

#include <chrono>
#include <string>

#include "host/translate/cgi_variables.h"

namespace host {

/// What the log says about one request. Empty texts and a 0 status are
/// written as "-" (a request cut off in its header block has neither).
struct AccessRecord {
  std::chrono::system_clock::time_point when;  ///< when the request came in
  std::string peer;
  std::string method;
  std::string target;
  std::string protocol;
  int status = 0;
  long long bytes = 0;
  std::chrono::milliseconds duration{0};
  std::string note;  ///< the program's end, or why the request was refused
  bool endedEarly = false;
};

/// The peer, method, target and protocol of a request that came as CGI
/// variables (REMOTE_ADDR, REQUEST_METHOD, REQUEST_URI, SERVER_PROTOCOL).
AccessRecord RecordOfVariables(const CgiEnvironment& variables);

/// `peer - - [10/Oct/2026:13:55:36 +0200] "GET / HTTP/1.1" 200 2326` in
/// local time, then the duration ("12ms"), the note and, for a connection
/// that ended before its response was sent, "[connection ended early]".
/// Control characters become "?", so a line is always one line; it ends in
/// "\n".
std::string FormatAccessLine(const AccessRecord& record);

class AccessLog {
 public:
  AccessLog() = default;
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;
  ~AccessLog();

  /// Appends to `path` from now on (made with mode 0640 when missing);
  /// without a call, lines go to standard error. Answers an error text, or
  /// the empty text.
  std::string Open(const std::string& path);
  /// Opens the file's path anew, so that lines go to the new file once the
  /// old one was moved away. Lines written meanwhile go to one file or the
  /// other, whole. Answers an error text (the old file is kept then), or
  /// the empty text; nothing to do without a file.
  std::string Reopen();
  /// Writes the line in one write, so lines of parallel requests never
  /// interleave.
  void Write(const std::string& line) const;

 private:
  std::string path_;
  int fd_ = 2;  ///< standard error until Open
};

}  // namespace host

#endif  // WEBCRAFT_HOST_ACCESS_LOG_H_
