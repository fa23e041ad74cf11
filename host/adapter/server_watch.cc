#include "host/adapter/server_watch.h"

#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <initializer_list>

namespace host {

ServerWatch::ServerWatch() {
  sigemptyset(&stop_);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop_, signal);
  sigprocmask(SIG_BLOCK, &stop_, &before_);
  signal_fd_ = signalfd(-1, &stop_, SFD_CLOEXEC | SFD_NONBLOCK);
  watch_fd_ = epoll_create1(EPOLL_CLOEXEC);
  epoll_event readable{};
  readable.events = EPOLLIN;
  epoll_ctl(watch_fd_, EPOLL_CTL_ADD, signal_fd_, &readable);
  // Only an error or hang-up of the output counts; a regular file or
  // /dev/null cannot be watched and never closes.
  epoll_event closed{};
  epoll_ctl(watch_fd_, EPOLL_CTL_ADD, 1, &closed);
}

ServerWatch::~ServerWatch() {
  if (watch_fd_ >= 0) close(watch_fd_);
  if (signal_fd_ >= 0) close(signal_fd_);
  sigprocmask(SIG_SETMASK, &before_, nullptr);
}

// A server that goes away before the parent-death signal is set would
// leave nobody to send it, so a parent that is already gone counts too.
void StopWithTheServer() {
  const pid_t server = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != server) raise(SIGTERM);
}

}  // namespace host
