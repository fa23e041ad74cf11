// webcraft-fcgi: a FastCGI responder that runs the gateway programs for the
// web servers that send it their program requests.
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/fastcgi/fcgi_responder.h"
#include "host/gateway/settings.h"
#include "webcraft_version.h"

namespace {

// The socket systemd hands over: descriptor 3, when it is meant for us.
int SocketFromSystemd() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  // A LISTEN_PID naming another process means the variables were merely inherited, so descriptor 3
  // is not ours to use. With LISTEN_FDS=2, still only the first descriptor is taken.
  if (!pid || !fds || std::atol(pid) != getpid() || std::atoi(fds) < 1) return -1;
  // Cleared only after the checks, because pid and fds point into the environment. Child processes
  // then do not inherit the announcement.
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  // The descriptor arrives open across exec. Without this flag, a program executed from here would
  // keep the listening socket open too.
  fcntl(3, F_SETFD, FD_CLOEXEC);
  return 3;
}

int Refuse(const std::string& error) {
  std::fprintf(stderr, "webcraft-fcgi: %s\n", error.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (std::find(args.begin(), args.end(), "--version") != args.end()) {
    std::fputs(webcraft::VersionLine("webcraft-fcgi").c_str(), stdout);
    return 0;
  }
  host::ServerConfig config = host::DefaultServerConfig();
  // The web server's DOCUMENT_ROOT, unless --root says otherwise.
  config.documentRoot.clear();
  config.gateway.settings.documentRoot.clear();
  if (std::string error = host::ParseOptions(host::FrontEnd::kFcgi, args, config); !error.empty()) {
    if (error.rfind("usage:", 0) != 0) return Refuse(error);
    std::fputs(error.c_str(), stdout);
    return 0;
  }
  const bool unix_socket = config.listenSocket.rfind("unix:", 0) == 0;
  if (!unix_socket && (!config.socketGroup.empty() || config.socketMode))
    return Refuse(
        "--socket-group and --socket-mode are for --listen unix:PATH; systemd's "
        "socket takes SocketGroup= and SocketMode=");
  // Started by hand as root, the socket is made over to the web servers'
  // group, as the systemd socket unit makes it.
  if (unix_socket && geteuid() == 0) {
    if (config.socketGroup.empty()) config.socketGroup = "www-data";
    if (!config.socketMode) config.socketMode = 0660;
  }
  host::MakeFoldersAbsolute(config);
  if (std::string refusal = host::CheckServeConfig(config); !refusal.empty()) {
    std::fprintf(stderr, "webcraft-fcgi: %s\n", refusal.c_str());
    return 2;
  }
  const std::string& listen = config.listenSocket;
  std::string error;
  const int listen_fd =
      listen.empty()
          ? SocketFromSystemd()
          : host::fastcgi::Listen(listen, error, {config.socketGroup, config.socketMode});
  if (listen_fd < 0)
    return Refuse(listen.empty() ? "no --listen, and no socket from systemd (--help says more)"
                                 : error);

  // Only the signalfd sees the stop signals; a web server that goes away
  // must not end the responder with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  const int stop_fd = signalfd(-1, &stop, SFD_CLOEXEC);

  const auto listener =
      listen.empty() ? host::fastcgi::Listener::kHeldBySystemd : host::fastcgi::Listener::kOwn;
  if (std::string failure = host::fastcgi::Serve(listen_fd, stop_fd, config, listener);
      !failure.empty()) {
    std::fprintf(stderr, "webcraft-fcgi: %s\n", failure.c_str());
    return 1;
  }
  std::fprintf(stderr, "webcraft-fcgi: stopped\n");
  return 0;
}
