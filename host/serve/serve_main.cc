// webcraft-serve: serves the document root and runs the gateway programs.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/run/request_dir.h"
#include "host/serve/serve_options.h"
#include "host/serve/server.h"

namespace {

std::string FolderOfThisProgram() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string text(path, static_cast<std::size_t>(length));
  return text.substr(0, text.rfind('/'));
}

host::ServerConfig Defaults() {
  host::ServerConfig config;
  const std::string here = FolderOfThisProgram();
  config.documentRoot = here.substr(0, here.rfind('/')) + "/docroot";
  config.gateway.settings.documentRoot = config.documentRoot;
  config.gateway.programDir = here;
  config.gateway.tempRoot = host::DefaultTempRoot();
  config.programs = {"sample", "pizza", "varview"};
  return config;
}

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
  host::ServerConfig config = Defaults();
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
  // The programs are told paths under these folders, which must not depend
  // on where the server was started.
  for (std::string* folder : {&config.documentRoot, &config.gateway.settings.documentRoot,
                              &config.gateway.programDir, &config.gateway.tempRoot}) {
    *folder = std::filesystem::absolute(*folder).lexically_normal().string();
    if (folder->size() > 1 && folder->back() == '/') folder->pop_back();
  }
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
