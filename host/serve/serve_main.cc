// webcraft-serve: serves the document root and runs the gateway programs.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/gateway/settings.h"
#include "host/run/request_dir.h"
#include "host/serve/server.h"
#include "webcraft_version.h"

namespace {

sigset_t ControlSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

// SIGHUP, as logrotate sends it, opens the access log anew; SIGINT and
// SIGTERM stop the server.
void ServeUntilStopped(host::Server& server) {
  const sigset_t signals = ControlSignals();
  for (;;) {
    int received = 0;
    if (sigwait(&signals, &received) != 0 || received != SIGHUP) return;
    if (std::string error = server.ReopenAccessLog(); !error.empty())
      std::fprintf(stderr, "webcraft-serve: --access-log: %s\n", error.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (std::find(args.begin(), args.end(), "--version") != args.end()) {
    std::fputs(webcraft::VersionLine("webcraft-serve").c_str(), stdout);
    return 0;
  }
  host::ServerConfig config = host::DefaultServerConfig();
  const std::string error = host::ParseServeOptions(args, config);
  if (error.rfind("usage:", 0) == 0) {
    std::fputs(error.c_str(), stdout);
    return 0;
  }
  if (!error.empty()) {
    std::fprintf(stderr, "webcraft-serve: %s\n", error.c_str());
    return 2;
  }
  host::MakeFoldersAbsolute(config);
  if (std::string refusal = host::CheckServeConfig(config); !refusal.empty()) {
    std::fprintf(stderr, "webcraft-serve: %s\n", refusal.c_str());
    return 2;
  }
  // Block the control signals in every thread, so that only sigwait sees
  // them; a client that goes away must not end the server with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  const sigset_t signals = ControlSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  host::Server server(config);
  if (std::string failure = server.Start(); !failure.empty()) {
    std::fprintf(stderr, "webcraft-serve: %s\n", failure.c_str());
    return 1;
  }
  const bool v6 = config.listenAddress.find(':') != std::string::npos;
  std::fprintf(stderr, "webcraft-serve: listening on http://%s%s%s:%u/\n", v6 ? "[" : "",
               config.listenAddress.c_str(), v6 ? "]" : "", server.port());
  std::fflush(stderr);
  ServeUntilStopped(server);
  server.Stop();
  return 0;
}
