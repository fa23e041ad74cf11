// One connection from the web server, in webcraft-fcgi: its records read
// into requests, each answered through the gateway core, one after another
// while the server keeps the connection, and what the threads that serve
// them share.
#ifndef WEBCRAFT_HOST_FCGI_CONNECTION_H_
#define WEBCRAFT_HOST_FCGI_CONNECTION_H_

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "host/gateway/admission.h"
#include "host/gateway/body_budget.h"
#include "host/gateway/gateway_config.h"
#include "host/run/request_dir.h"

namespace host::fastcgi {

struct Shared {
  Shared(ServerConfig config, int listen_fd, int stop_fd, int poller)
      : config(std::move(config)),
        admission(this->config.limits.runningCap, this->config.limits.queueCap),
        listenFd(listen_fd),
        stopFd(stop_fd),
        poller(poller),
        threadCap(std::max(1u, this->config.limits.maxConnections)),
        bodies(this->config.limits.maxBodyDisk),
        requestDirs(this->config.gateway.tempRoot) {}

  const ServerConfig config;
  Admission admission;
  const int listenFd;
  const int stopFd;
  const int poller;          // WatchForConnections' set
  const unsigned threadCap;  // threads, and so connections, at once
  std::mutex mutex;
  std::condition_variable ended;
  unsigned threads = 0;
  unsigned accepting = 0;  // of them, those waiting for a connection
  bool stopping = false;
  BodyBudget bodies;
  RequestDirPool requestDirs;
};

/// Serves the connection open at `fd` until it ends or is to be let go,
/// and closes it.
void ServeConnection(int fd, Shared& shared);

}  // namespace host::fastcgi

#endif  // WEBCRAFT_HOST_FCGI_CONNECTION_H_
