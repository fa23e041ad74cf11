// webcraft-fcgi: a FastCGI responder that runs the gateway programs for the
// web servers that send it their program requests.
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "host/fastcgi/fcgi_responder.h"
#include "host/serve/serve_options.h"
#include "webcraft_version.h"

namespace {

// Turns the command line into a ServerConfig, obtains one listening socket and hands both to
// host::fastcgi::Serve. TakeListen goes first: it removes --listen and rejects flags outside
// SharedFlags, so ParseServeOptions gets only what applies here. The socket comes from Listen or,
// without that flag, from SocketFromSystemd. The exit status is 0 after help, version or a normal
// stop, 1 when serving fails, and 2 for bad usage or no socket.
const std::string kUsage =
    std::string("usage: webcraft-fcgi [flags]\n"
                "A FastCGI responder that runs the gateway programs.\n"
    "  --listen unix:PATH      listen on a unix socket (a leftover one is replaced)\n"
    "  --listen ADDRESS:PORT   listen on TCP; without --listen, the socket that\n"
    "                          systemd passes (LISTEN_FDS)\n"
    "  --programs DIR          folder of the gateway programs (the responder's own)\n"
    "  --program-names A,B     the programs that may be run (sample,pizza,varview),\n"
    "                          reached as /cgi-win/NAME.exe in SCRIPT_NAME and PATH_INFO\n"
    "  --admin EMAIL           Server Admin told to the programs (else SERVER_ADMIN)\n"
    "  --root DIR              document root told to the programs (else DOCUMENT_ROOT)\n"
    "  --debug-mode            tell the programs Debug Mode=Yes\n"
    "  --temp-root DIR         folder in which the responder keeps a folder of its own,\n"
    "                          webcraft-serve-UID, for the request directories; one\n"
    "                          responder or server per temp root (the system's temp folder)\n"
    "  --max-body BYTES        largest request body, else 413 (16777216)\n"
    "  --max-body-disk BYTES   all bodies in request directories at once,\n"
    "                          else 503 (268435456)\n"
    "  --max-header-bytes N    the parameters may take N + 49152 bytes, else 431 (16384)\n"
    "  --max-connections N     connections at once (256)\n"
    "  --idle-timeout S        seconds a connection may stay silent (15)\n") +
    host::kProgramRunUsage +
    "  --version               print the version\n";

// webcraft-serve's flags that mean something here.
const std::set<std::string>& SharedFlags() {
  static const std::set<std::string> flags = {
      "--programs",   "--program-names", "--admin",       "--root",         "--debug-mode",
      "--temp-root",  "--max-body",      "--max-body-disk", "--max-header-bytes", "--max-connections",
      "--idle-timeout", "--deadline",    "--max-output",  "--max-programs", "--queue",
      "--queue-wait"};
  return flags;
}

// Takes --listen out of `args` and checks that the rest are flags of ours.
std::string TakeListen(std::vector<std::string>& args, std::string& listen) {
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--listen") {
      if (i + 1 >= args.size()) return "--listen wants a value";
      // When the flag is repeated, the last value wins.
      listen = args[++i];
      continue;
    }
    if (args[i].rfind("--", 0) == 0 && !SharedFlags().count(args[i]))
      return "unknown flag: " + args[i];
    rest.push_back(args[i]);
    // The value travels with its flag unexamined, so it may itself begin with dashes: in "--admin
    // --listen", the second word is the value of --admin. A flag at the very end goes on alone,
    // leaving the missing value to ParseServeOptions.
    if (args[i] != "--debug-mode" && i + 1 < args.size()) rest.push_back(args[++i]);
  }
  args = rest;
  return "";
}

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

int Usage(const std::string& error) {
  std::fprintf(stderr, "webcraft-fcgi: %s\n%s", error.c_str(), kUsage.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Looked for before any other parsing, so these answer even beside an unknown flag. The first
  // one found decides which text is printed.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h" || arg == "--version") {
      const std::string text =
          arg == "--version" ? webcraft::VersionLine("webcraft-fcgi") : kUsage;
      std::fputs(text.c_str(), stdout);
      return 0;
    }
  }
  std::string listen;
  if (std::string error = TakeListen(args, listen); !error.empty()) return Usage(error);
  host::ServerConfig config = host::DefaultServerConfig();
  // The web server's DOCUMENT_ROOT, unless --root says otherwise.
  config.documentRoot.clear();
  // The gateway settings hold a second copy of the root. Both are cleared before ParseServeOptions
  // runs, since clearing afterwards would discard a --root value.
  config.gateway.settings.documentRoot.clear();
  if (std::string error = host::ParseServeOptions(args, config); !error.empty()) return Usage(error);
  host::MakeFoldersAbsolute(config);

  std::string error;
  // An empty listen, whether the flag was absent or its value was empty, selects the systemd
  // socket.
  const int listen_fd = listen.empty() ? SocketFromSystemd() : host::fastcgi::Listen(listen, error);
  if (listen_fd < 0)
    return Usage(listen.empty() ? "no --listen, and no socket from systemd" : error);

  // Only the signalfd sees the stop signals; a web server that goes away
  // must not end the responder with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocking must come before Serve: unblocked, either signal would take its default action and
  // kill the process instead of becoming readable on stop_fd. One that arrives between this call
  // and signalfd stays pending and is still seen.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  const int stop_fd = signalfd(-1, &stop, SFD_CLOEXEC);

  // Tells Serve who owns the socket. One held by systemd outlives this process and has to keep
  // queueing connections for the next start.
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
