#ifndef WEBCRAFT_HOST_SERVER_WATCH_H_
#define WEBCRAFT_HOST_SERVER_WATCH_H_

#include <signal.h>

namespace host {

// A web server ends its CGI program with a signal when the client goes away
// or its own time is up; it may also just close our standard output, or go
// away itself (which turns into SIGTERM through the parent-death signal).
// While there is a program or a request directory, the signals are held
// back and, like a closed output, only stop the run (through the one
// descriptor that watches both), so that the program's group is killed and
// reaped and the directory removed at once; once they are let through
// again, one that came in the meantime ends the adapter as the server meant.
class ServerWatch {
 public:
  ServerWatch();
  ~ServerWatch();
  ServerWatch(const ServerWatch&) = delete;
  ServerWatch& operator=(const ServerWatch&) = delete;

  /// Readable once the server has gone away or asked the adapter to stop.
  int fd() const { return watch_fd_; }

 private:
  sigset_t stop_;
  sigset_t before_;
  int signal_fd_ = -1;
  int watch_fd_ = -1;
};

/// Has this process sent SIGTERM when the web server that started it goes,
/// also when it has gone already.
void StopWithTheServer();

}  // namespace host

#endif  // WEBCRAFT_HOST_SERVER_WATCH_H_
