// webcraft-serve: serves the document root and runs the gateway programs.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/serve/serve_options.h"
#include "host/serve/server.h"

namespace {

int WaitForStopSignal() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  int received = 0;
  sigwait(&stop, &received);
  return received;
}

}  // namespace

int main(int argc, char** argv) {
  host::ServerConfig config = host::DefaultServerConfig();
  const std::string error =
      host::ParseServeOptions(std::vector<std::string>(argv + 1, argv + argc), config);
  if (error.rfind("usage:", 0) == 0) {
    std::fputs(error.c_str(), stdout);
    return 0;
  }
  if (!error.empty()) {
    std::fprintf(stderr, "webcraft-serve: %s\n%s", error.c_str(), host::ServeUsage().c_str());
    return 2;
  }
  host::MakeFoldersAbsolute(config);
  // Block the stop signals in every thread, so that only sigwait sees them;
  // a client that goes away must not end the server with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  host::Server server(config);
  if (std::string failure = server.Start(); !failure.empty()) {
    std::fprintf(stderr, "webcraft-serve: %s\n", failure.c_str());
    return 1;
  }
  const bool v6 = config.listenAddress.find(':') != std::string::npos;
  std::fprintf(stderr, "webcraft-serve: listening on http://%s%s%s:%u/\n", v6 ? "[" : "",
               config.listenAddress.c_str(), v6 ? "]" : "", server.port());
  std::fflush(stderr);
  WaitForStopSignal();
  server.Stop();
  return 0;
}
