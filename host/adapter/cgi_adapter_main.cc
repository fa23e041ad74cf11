// webcraft-cgi [PROGRAM]: a CGI/1.1 program that answers one request by
// running the gateway program PROGRAM (by default the SCRIPT_FILENAME the
// server names, so a server can hand every "*.exe" under a directory to this
// adapter as their interpreter). Writes the CGI response to standard output
// and one line about the run to standard error, which servers log.
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/adapter/cgi_adapter.h"
#include "host/run/process_runner.h"
#include "host/run/request_dir.h"
#include "host/translate/open_for_reading.h"

extern char** environ;

namespace {

using host::HttpError;

constexpr std::size_t kDefaultMaxBody = 64u << 20;

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string Setting(const host::CgiEnvironment& environment, const char* name,
                    const std::string& fallback) {
  auto found = environment.find(name);
  return found == environment.end() || found->second.empty() ? fallback
                                                             : found->second;
}

bool ReadBody(std::size_t length, std::string& body) {
  body.resize(length);
  std::size_t have = 0;
  while (have < length) {
    ssize_t n = read(0, body.data() + have, length - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    have += static_cast<std::size_t>(n);
  }
  return true;
}

// The root holds other requests' directories at the same moment, so it is
// made when missing but never swept here. Programs run as another user
// need to pass through it to their own directory, but may list nothing.
bool EnsurePrivateRoot(const std::string& root, bool traversable) {
  if (root.find(' ') != std::string::npos) return false;
  const mode_t mode = traversable ? 0711 : 0700;
  if (mkdir(root.c_str(), mode) != 0 && errno != EEXIST) return false;
  struct stat info {};
  if (lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != geteuid() || (info.st_mode & 066) != 0) {
    return false;
  }
  return (info.st_mode & 0777) == mode || chmod(root.c_str(), mode) == 0;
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

bool CopyBody(int fd, uint64_t offset, uint64_t length) {
  char block[65536];
  bool ok = lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
  while (ok && length > 0) {
    ssize_t n = read(fd, block, length < sizeof block ? length : sizeof block);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0 &&
         WriteAll(1, std::string_view(block, static_cast<std::size_t>(n)));
    length -= ok ? static_cast<uint64_t>(n) : 0;
  }
  return ok;
}

std::optional<HttpError> JudgeRun(const host::RunOutcome& outcome,
                                  const std::string& outputPath,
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
  struct stat info {};
  if (stat(outputPath.c_str(), &info) == 0 &&
      static_cast<uint64_t>(info.st_size) >= limits.max_output_bytes) {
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

// A numeric setting; the fallback when it is unset or not a plain number.
uint64_t NumberSetting(const host::CgiEnvironment& environment,
                       const char* name, uint64_t fallback) {
  std::string text = Setting(environment, name, "");
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return fallback;
  }
  return std::strtoull(text.c_str(), nullptr, 10);
}

// The run's limits and confinement, from the server's environment.
host::RunLimits LimitsFrom(const host::CgiEnvironment& environment) {
  host::RunLimits limits;
  limits.deadline = std::chrono::milliseconds(
      NumberSetting(environment, "WEBCRAFT_DEADLINE_MS", 30000));
  limits.max_address_space = NumberSetting(
      environment, "WEBCRAFT_MAX_ADDRESS_SPACE", limits.max_address_space);
  limits.max_open_files = NumberSetting(environment, "WEBCRAFT_MAX_OPEN_FILES",
                                        limits.max_open_files);
  limits.max_processes = NumberSetting(environment, "WEBCRAFT_MAX_PROCESSES",
                                       limits.max_processes);
  host::Confinement& confinement = limits.confinement;
  confinement.programReads =
      SplitPaths(Setting(environment, "WEBCRAFT_PROGRAM_READS", ""));
  confinement.allowConnect =
      Setting(environment, "WEBCRAFT_PROGRAM_CONNECTS", "") == "Yes";
  confinement.requireConfinement =
      Setting(environment, "WEBCRAFT_REQUIRE_CONFINEMENT", "") == "Yes";
  confinement.runAs = Setting(environment, "WEBCRAFT_RUN_AS", "nobody");
  // The adapter reaps every orphan of its program itself; a cgroup, which
  // would cost each request about 2 ms, is made only to cap the processes
  // when the server asks for a cap.
  confinement.cgroupPerRun = !Setting(environment, "WEBCRAFT_MAX_PROCESSES", "").empty();
  return limits;
}

// Where no cgroup holds a run, a process that left the program's group
// (setsid, a double fork) is found as an orphan: the adapter is made the
// reaper of its descendants, and runs one program, so every child it has
// after the run is one the program left.
void KillOrphans() {
  for (;;) {
    std::ifstream list("/proc/self/task/" + std::to_string(getpid()) +
                       "/children");
    std::vector<pid_t> children;
    for (pid_t pid; list >> pid;) children.push_back(pid);
    if (children.empty()) return;
    for (pid_t child : children) kill(child, SIGKILL);
    for (pid_t child : children) waitpid(child, nullptr, 0);
  }
}

// A web server ends its CGI program with a signal when the client goes away
// or its own time is up. While there is a program or a request directory,
// those signals are held back and only stop the run (through the
// descriptor), so that the program's group is killed and reaped and the
// directory removed; once they are let through again, one that came in the
// meantime ends the adapter as the server meant.
class HeldStopSignals {
 public:
  HeldStopSignals() {
    sigemptyset(&stop_);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop_, signal);
    sigprocmask(SIG_BLOCK, &stop_, &before_);
    fd_ = signalfd(-1, &stop_, SFD_CLOEXEC | SFD_NONBLOCK);
  }
  ~HeldStopSignals() {
    if (fd_ >= 0) close(fd_);
    sigprocmask(SIG_SETMASK, &before_, nullptr);
  }
  HeldStopSignals(const HeldStopSignals&) = delete;
  HeldStopSignals& operator=(const HeldStopSignals&) = delete;

  int fd() const { return fd_; }

 private:
  sigset_t stop_;
  sigset_t before_;
  int fd_ = -1;
};

Answer RunRequest(const std::string& program, host::CgiInvocation& call,
                  const host::RunLimits& limits, const host::RequestDir& dir,
                  int stop_fd) {
  Answer answer;
  auto files = host::WriteGatewayRequest(call.request, call.target,
                                         call.settings, dir.path());
  if (auto* error = std::get_if<HttpError>(&files)) {
    answer.error = *error;
    return answer;
  }
  const host::GatewayFiles& written = std::get<host::GatewayFiles>(files);
  host::RunOutcome outcome = host::RunProgram(
      program, written.profilePath, dir.path(), limits, stop_fd);
  answer.outcome = outcome.Describe();
  answer.error = JudgeRun(outcome, written.outputPath, limits);
  if (answer.error) return answer;
  auto parsed = host::ReadGatewayResponse(written.outputPath);
  if (auto* error = std::get_if<HttpError>(&parsed)) {
    answer.error = *error;
    return answer;
  }
  answer.response = std::get<host::GatewayResponse>(parsed);
  // Opened again to be sent: what stands there now must still be a plain
  // file, or the send could wait on a pipe a leftover child put in its place.
  struct stat info;
  answer.outputFd =
      host::OpenForReading(AT_FDCWD, written.outputPath.c_str(), info);
  if (answer.outputFd >= 0 && !S_ISREG(info.st_mode)) {
    close(answer.outputFd);
    answer.outputFd = -1;
  }
  if (answer.outputFd < 0) {
    answer.error = HttpError{502, "the program's response cannot be read"};
  }
  return answer;
}

int Respond(const std::string& program, const Answer& answer,
            const std::string& method) {
  int status = answer.error ? answer.error->status : answer.response.status;
  std::fprintf(stderr, "webcraft-cgi: %s: %s, status %d%s%s\n", program.c_str(),
               answer.outcome.c_str(), status, answer.error ? ": " : "",
               answer.error ? answer.error->message.c_str() : "");
  if (answer.error) {
    return WriteAll(1, host::CgiErrorResponse(*answer.error)) ? 0 : 1;
  }
  if (!WriteAll(1, host::CgiResponseHead(answer.response))) return 1;
  if (method == "HEAD") return 0;
  return CopyBody(answer.outputFd, answer.response.bodyOffset,
                  answer.response.bodyLength)
             ? 0
             : 1;
}

int Fail(const std::string& program, const HttpError& error) {
  Answer answer;
  answer.error = error;
  return Respond(program, answer, "");
}

}  // namespace

int main(int argc, char** argv) {
  host::CgiEnvironment environment = host::ReadEnvironment(environ);
  std::string program =
      argc > 1 ? argv[1] : Setting(environment, "SCRIPT_FILENAME", "");
  if (program.empty() || program.front() != '/' ||
      access(program.c_str(), X_OK) != 0) {
    return Fail(program, {500, "no gateway program to run"});
  }
  auto invocation = host::InvocationFromEnvironment(environment);
  if (auto* error = std::get_if<HttpError>(&invocation)) {
    return Fail(program, *error);
  }
  host::CgiInvocation& call = std::get<host::CgiInvocation>(invocation);
  if (call.contentLength >
      NumberSetting(environment, "WEBCRAFT_MAX_BODY", kDefaultMaxBody)) {
    return Fail(program, {413, "the request body is too large"});
  }
  if (!ReadBody(call.contentLength, call.request.body)) {
    return Fail(program, {400, "the request body ended early"});
  }
  host::RunLimits limits = LimitsFrom(environment);
  std::string warning;
  std::string refusal =
      host::PrepareConfinement(limits.confinement, &warning);
  if (!refusal.empty()) return Fail(program, {500, refusal});
  if (!warning.empty()) std::fprintf(stderr, "webcraft-cgi: warning: %s\n", warning.c_str());
  std::string root = Setting(environment, "WEBCRAFT_TEMP_ROOT",
                             "/tmp/webcraft-cgi-" + std::to_string(geteuid()));
  if (!EnsurePrivateRoot(root, limits.confinement.changeUser)) {
    return Fail(program,
                {500, "the temporary root is not a private directory"});
  }
  std::optional<HeldStopSignals> held(std::in_place);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::optional<host::RequestDir> dir = host::RequestDir::Create(root);
  if (!dir) return Fail(program, {500, "no private directory for the request"});
  Answer answer = RunRequest(program, call, limits, *dir, held->fd());
  KillOrphans();
  // Servers may end the adapter as soon as the client has its answer, so
  // the directory goes first; the open descriptor keeps the body readable.
  dir.reset();
  held.reset();
  return Respond(program, answer, call.request.method);
}
