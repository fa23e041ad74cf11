// webcraft-cgi [PROGRAM]: a CGI/1.1 program that answers one request by
// running the gateway program PROGRAM (by default the WEBCRAFT_PROGRAM the
// server sets, else the SCRIPT_FILENAME it names, so a server can hand every
// "*.exe" under a directory to this adapter as their interpreter). Writes the CGI response to standard output
// and one line about the run to standard error, which servers log.
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/translate/cgi_variables.h"
#include "host/run/file_text.h"
#include "host/run/process_runner.h"
#include "host/run/request_dir.h"
#include "host/run/run_cgroup.h"
#include "host/run/wine_host.h"
#include "host/translate/content_file.h"
#include "host/translate/windows_form.h"
#include "webcraft_version.h"

extern char** environ;

namespace {

using host::HttpError;

// The root holds other requests' directories at the same moment, so it is
// made when missing but never swept here, nor opened to others: one that is
// not ours alone may be someone else's. Programs run as another user need
// to pass through it to their own directory (mode 0711), but may list
// nothing. Answers what is wrong and what to do about it, for the server's
// log, or the empty text.
std::string CheckPrivateRoot(const std::string& root, bool traversable) {
  const mode_t wanted = traversable ? 0711 : 0700;
  const std::string user = std::to_string(geteuid());
  const std::string choose =
      "; or set WEBCRAFT_TEMP_ROOT to a directory of its own";
  if (root.find(' ') != std::string::npos)
    return "the temp root " + root + " has a space in its path" + choose;
  struct stat info {};
  // Made by the first request, and only looked at by the others.
  if (lstat(root.c_str(), &info) != 0 &&
      (errno != ENOENT || (mkdir(root.c_str(), wanted) != 0 && errno != EEXIST) ||
       lstat(root.c_str(), &info) != 0))
    return "cannot make the temp root " + root + ": " + std::strerror(errno) +
           choose;
  if (!S_ISDIR(info.st_mode))
    return "the temp root " + root + " is not a directory" + choose;
  if (info.st_uid != geteuid())
    return "the temp root " + root + " belongs to user " +
           std::to_string(info.st_uid) + ", not to user " + user +
           " that runs webcraft-cgi: remove it, or chown " + user + " it" +
           choose;
  if ((info.st_mode & 066) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", info.st_mode & 0777);
    return "the temp root " + root + " has mode " + mode +
           ", open to other users: chmod 700 " + root + choose;
  }
  if ((info.st_mode & 0777) != wanted && chmod(root.c_str(), wanted) != 0)
    return "cannot set the mode of the temp root " + root + ": " + std::strerror(errno);
  return "";
}

std::vector<std::string> SplitPaths(const std::string& text) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t colon = text.find(':', start);
    if (colon == std::string::npos) colon = text.size();
    if (colon > start) paths.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  return paths;
}


std::optional<HttpError> JudgeRun(const host::RunOutcome& outcome,
                                  const host::OutputFile& output,
                                  const host::RunLimits& limits) {
  using Kind = host::RunOutcome::Kind;
  if (outcome.kind == Kind::kTimedOut) {
    return HttpError{504, "the program did not answer in time"};
  }
  if (outcome.kind == Kind::kSignaled) {
    return HttpError{502, "the program ended abnormally"};
  }
  if (outcome.kind == Kind::kSpawnFailed) {
    return HttpError{500, "the program could not be started"};
  }
  if (outcome.kind == Kind::kStopped) {
    return HttpError{503, "the program was stopped"};
  }
  if (output.ReachedSize(limits.max_output_bytes)) {
    return HttpError{502, "the program wrote too large a response"};
  }
  return std::nullopt;
}

struct Answer {
  std::optional<HttpError> error;
  host::GatewayResponse response;
  int outputFd = -1;  ///< open on the output file, which may be gone
  std::string outcome = "not run";
};

// The run's limits and confinement, from the server's environment.
host::RunLimits LimitsFrom(const host::CgiEnvironment& environment) {
  host::RunLimits limits;
  limits.deadline = std::chrono::milliseconds(
      host::CgiNumberSetting(environment, "WEBCRAFT_DEADLINE_MS", 30000));
  limits.max_address_space = host::CgiNumberSetting(
      environment, "WEBCRAFT_MAX_ADDRESS_SPACE", limits.max_address_space);
  limits.max_open_files = host::CgiNumberSetting(environment, "WEBCRAFT_MAX_OPEN_FILES",
                                        limits.max_open_files);
  limits.max_processes = host::CgiNumberSetting(environment, "WEBCRAFT_MAX_PROCESSES",
                                       limits.max_processes);
  host::Confinement& confinement = limits.confinement;
  confinement.programReads =
      SplitPaths(host::CgiSetting(environment, "WEBCRAFT_PROGRAM_READS", ""));
  confinement.allowConnect =
      host::CgiSetting(environment, "WEBCRAFT_PROGRAM_CONNECTS", "") == "Yes";
  confinement.requireConfinement =
      host::CgiSetting(environment, "WEBCRAFT_REQUIRE_CONFINEMENT", "") == "Yes";
  confinement.runAs = host::CgiSetting(environment, "WEBCRAFT_RUN_AS", "nobody");
  // The adapter reaps every orphan of its program itself; a cgroup, which
  // would cost each request about 2 ms, is made only to cap the processes
  // when the server asks for a cap and one can be had here.
  confinement.cgroupPerRun =
      !host::CgiSetting(environment, "WEBCRAFT_MAX_PROCESSES", "").empty() && host::RunCgroup::Capped();
  return limits;
}

// The pids of this process's children, as the kernel lists them.
std::vector<pid_t> Children() {
  std::vector<pid_t> children;
  const std::string list = "/proc/self/task/" + std::to_string(getpid()) + "/children";
  const std::optional<std::string> text = host::ReadFileText(list.c_str());
  if (!text) return children;
  for (const char* at = text->c_str(); *at != '\0';) {
    char* end = nullptr;
    const long pid = std::strtol(at, &end, 10);
    if (end == at) break;
    children.push_back(static_cast<pid_t>(pid));
    at = end;
  }
  return children;
}

// Whether this process has a child at all, running or ended: almost never
// once its program is reaped, and then known without reading /proc.
bool HasChildren() {
  siginfo_t info{};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Where no cgroup holds a run, a process that left the program's group
// (setsid, a double fork) is found as an orphan: the adapter is made the
// reaper of its descendants, and runs one program, so every child it has
// after the run is one the program left.
void KillOrphans() {
  while (HasChildren()) {
    const std::vector<pid_t> children = Children();
    if (children.empty()) return;
    for (pid_t child : children) kill(child, SIGKILL);
    for (pid_t child : children) waitpid(child, nullptr, 0);
  }
}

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
  ServerWatch() {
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
  ~ServerWatch() {
    if (watch_fd_ >= 0) close(watch_fd_);
    if (signal_fd_ >= 0) close(signal_fd_);
    sigprocmask(SIG_SETMASK, &before_, nullptr);
  }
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

// A Windows program starts through Wine and finds its profile in Windows
// form; a native one is started as it is.
host::RunOutcome RunGatewayProgram(const std::string& program, const std::string& profile,
                                   const host::WineHost* wine, const host::RunLimits& limits,
                                   host::RequestDir& dir, int stop_fd) {
  const host::RunStop stop{stop_fd, -1, {}};
  if (wine == nullptr) return host::RunProgram(program, profile, dir, limits, stop);
  return host::RunCommand(wine->CommandFor(program, host::WindowsFormPath(profile)), dir,
                          wine->LimitsFor(limits), stop);
}

Answer RunRequest(const std::string& program, host::CgiInvocation& call,
                  const host::CgiEnvironment& environment, const host::WineHost* wine,
                  const host::RunLimits& limits, host::RequestDir& dir,
                  int stop_fd) {
  Answer answer;
  std::optional<host::ContentFile> content = host::OpenContentFile(dir);
  if (!content) {
    answer.error = host::StorageError(errno, "the request's content file could not be made");
    return answer;
  }
  const uint64_t max_body =
      host::CgiNumberSetting(environment, "WEBCRAFT_MAX_BODY", host::kDefaultCgiMaxBody);
  if ((answer.error = host::ReceiveCgiBody(call, max_body, *content, 0))) {
    return answer;
  }
  auto files = host::WriteGatewayRequestIn(dir, call.request, call.target, call.settings,
                                           *content);
  if (auto* error = std::get_if<HttpError>(&files)) {
    answer.error = *error;
    return answer;
  }
  const host::GatewayFiles& written = std::get<host::GatewayFiles>(files);
  dir.Expect(written);
  host::RunOutcome outcome =
      RunGatewayProgram(program, written.profilePath, wine, limits, dir, stop_fd);
  answer.outcome = outcome.Describe();
  // Opened once: the file judged and parsed is the one sent, whatever a
  // leftover child puts in its place.
  host::OutputFile output(written.outputPath);
  answer.error = JudgeRun(outcome, output, limits);
  if (answer.error) return answer;
  auto parsed = output.Read();
  if (auto* error = std::get_if<HttpError>(&parsed)) {
    answer.error = *error;
    return answer;
  }
  answer.response = std::get<host::GatewayResponse>(parsed);
  answer.outputFd = output.Release();
  return answer;
}

int Respond(const std::string& program, const Answer& answer,
            const std::string& method) {
  int status = answer.error ? answer.error->status : answer.response.status;
  std::fprintf(stderr, "webcraft-cgi: %s: %s, status %d%s%s\n", program.c_str(),
               answer.outcome.c_str(), status, answer.error ? ": " : "",
               answer.error ? answer.error->message.c_str() : "");
  if (answer.error) {
    return host::WriteAllTo(1, host::CgiErrorResponse(*answer.error)) ? 0 : 1;
  }
  const uint64_t body = method == "HEAD" ? 0 : answer.response.bodyLength;
  return host::SendCgiResponse(host::CgiResponseHead(answer.response), answer.outputFd,
                               answer.response.bodyOffset, body, 1)
             ? 0
             : 1;
}

int Fail(const std::string& program, const HttpError& error) {
  Answer answer;
  answer.error = error;
  return Respond(program, answer, "");
}

const char kUsage[] =
    "usage: webcraft-cgi [PROGRAM]\n"
    "A CGI/1.1 program for a web server to run: it answers one request by\n"
    "running the gateway program PROGRAM (an absolute path; by default the\n"
    "server's WEBCRAFT_PROGRAM, else its SCRIPT_FILENAME). Settings come from\n"
    "the environment:\n"
    "  WEBCRAFT_TEMP_ROOT    folder of the request directories, mode 700\n"
    "                        (/tmp/webcraft-cgi-UID)\n"
    "  WEBCRAFT_DEADLINE_MS  time the program may take, else 504 (30000)\n"
    "  WEBCRAFT_MAX_BODY     largest request body, else 413 (67108864)\n"
    "  WEBCRAFT_DEBUG_MODE   Yes: tell the programs Debug Mode=Yes\n"
    "  WEBCRAFT_WINE_PREFIX  the Wine prefix for a Windows PROGRAM, made beforehand\n"
    "                        (/var/tmp/webcraft-wine-UID)\n"
    "  WEBCRAFT_RUN_AS, WEBCRAFT_PROGRAM_READS, WEBCRAFT_PROGRAM_CONNECTS,\n"
    "  WEBCRAFT_MAX_ADDRESS_SPACE, WEBCRAFT_MAX_OPEN_FILES,\n"
    "  WEBCRAFT_MAX_PROCESSES, WEBCRAFT_REQUIRE_CONFINEMENT\n"
    "                        what the program may do (see webcraft-cgi.md)\n";

// A server that goes away before the parent-death signal is set would
// leave nobody to send it, so a parent that is already gone counts too.
void StopWithTheServer() {
  const pid_t server = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != server) raise(SIGTERM);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 ||
                   std::strcmp(argv[1], "--version") == 0)) {
    const bool help = argv[1][2] == 'h';
    std::fputs(help ? kUsage : webcraft::VersionLine("webcraft-cgi").c_str(), stdout);
    return 0;
  }
  StopWithTheServer();
  host::CgiEnvironment environment = host::ReadEnvironment(environ);
  // A server that runs the adapter itself as the CGI program (Apache's
  // ScriptAlias, fcgiwrap) names the gateway program in WEBCRAFT_PROGRAM.
  std::string program =
      argc > 1 && !host::IsSearchWord(argv[1], environment)
          ? argv[1]
          : host::CgiSetting(environment, "WEBCRAFT_PROGRAM",
                    host::CgiSetting(environment, "SCRIPT_FILENAME", ""));
  if (program.empty() || program.front() != '/' ||
      (access(program.c_str(), X_OK) != 0 && !host::IsWindowsExecutable(program))) {
    return Fail(program, {500, "no gateway program to run"});
  }
  auto invocation = host::InvocationFromEnvironment(environment);
  if (auto* error = std::get_if<HttpError>(&invocation)) {
    return Fail(program, *error);
  }
  host::CgiInvocation& call = std::get<host::CgiInvocation>(invocation);
  const uint64_t max_body =
      host::CgiNumberSetting(environment, "WEBCRAFT_MAX_BODY", host::kDefaultCgiMaxBody);
  if (call.contentLength > max_body) {
    return Fail(program, {413, "the request body is too large"});
  }
  host::RunLimits limits = LimitsFrom(environment);
  std::string warning;
  std::string refusal =
      host::PrepareConfinement(limits.confinement, &warning);
  if (!refusal.empty()) return Fail(program, {500, refusal});
  if (!warning.empty()) std::fprintf(stderr, "webcraft-cgi: warning: %s\n", warning.c_str());
  std::unique_ptr<host::WineHost> wine;
  if (host::IsWindowsExecutable(program)) {
    auto attached = host::WineHost::Attach(
        host::CgiSetting(environment, "WEBCRAFT_WINE_PREFIX",
                "/var/tmp/webcraft-wine-" + std::to_string(geteuid())),
        limits.confinement);
    if (auto* problem = std::get_if<std::string>(&attached)) {
      std::fprintf(stderr, "webcraft-cgi: %s\n", problem->c_str());
      return Fail(program, {500, "the Windows program cannot be run"});
    }
    wine = std::move(std::get<std::unique_ptr<host::WineHost>>(attached));
    call.target.form = host::ProgramForm::kWindows;
  }
  std::string root = host::CgiSetting(environment, "WEBCRAFT_TEMP_ROOT",
                             "/tmp/webcraft-cgi-" + std::to_string(geteuid()));
  if (std::string problem = CheckPrivateRoot(root, limits.confinement.changeUser);
      !problem.empty()) {
    std::fprintf(stderr, "webcraft-cgi: %s\n", problem.c_str());
    return Fail(program,
                {500, "the temporary root is not a private directory"});
  }
  std::optional<ServerWatch> held(std::in_place);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::optional<host::RequestDir> dir = host::RequestDir::Create(root);
  if (!dir) return Fail(program, host::StorageError(errno, "no private directory for the request"));
  Answer answer = RunRequest(program, call, environment, wine.get(), limits, *dir, held->fd());
  KillOrphans();
  // Servers may end the adapter as soon as the client has its answer, so
  // the directory goes first; the open descriptor keeps the body readable.
  dir.reset();
  held.reset();
  return Respond(program, answer, call.request.method);
}
