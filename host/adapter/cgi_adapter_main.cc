// webcraft-cgi [PROGRAM]: a CGI/1.1 program that answers one request by
// running the gateway program PROGRAM (by default the WEBCRAFT_PROGRAM the
// server sets, else the SCRIPT_FILENAME it names, so a server can hand every
// "*.exe" under a directory to this adapter as their interpreter). Writes the CGI response to
// standard output and one line about the run to standard error, which servers log.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "host/adapter/server_watch.h"
#include "host/gateway/access_log.h"
#include "host/gateway/body_intake.h"
#include "host/gateway/gateway_run.h"
#include "host/gateway/settings.h"
#include "host/run/file_text.h"
#include "host/run/program_files.h"
#include "host/run/request_dir.h"
#include "host/run/run_cgroup.h"
#include "host/run/temp_root.h"
#include "host/run/wine_host.h"
#include "host/translate/cgi_variables.h"
#include "host/translate/content_file.h"
#include "host/translate/wine_drive_z.h"
#include "webcraft_version.h"

extern char** environ;

namespace {

using host::HttpError;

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

// The program's name in the answers and the log: its file's, less ".exe",
// as the servers name a program of their allow-list.
std::string NameOf(const std::string& program) {
  std::string name = program.substr(program.rfind('/') + 1);
  const std::size_t dot = name.size() >= 4 ? name.size() - 4 : std::string::npos;
  if (dot != std::string::npos &&
      host::EqualsIgnoringCase(std::string_view(name).substr(dot), ".exe"))
    name.resize(dot);
  return name;
}

// The gateway's view of the one program this adapter runs.
host::GatewayRunConfig RunConfigFor(const std::string& program, const host::ServerConfig& config,
                                    const host::CgiInvocation& call, const host::WineHost* wine) {
  host::GatewayRunConfig run = config.gateway;
  run.programDir = program.substr(0, program.rfind('/'));
  run.programFiles[NameOf(program)] =
      host::ProgramFile{program, wine ? host::ProgramForm::kWindows : host::ProgramForm::kNative};
  run.wine = wine;
  run.settings =
      host::MergedSettings(config.gateway.settings, call.settings, call.request.serverName);
  return run;
}

host::Reply RunRequest(const std::string& program, host::CgiInvocation& call,
                       const host::ServerConfig& config, const host::WineHost* wine,
                       host::RequestIntake& intake, int stop_fd) {
  const uint64_t limit = config.limits.maxBodyBytes;
  if (auto refusal = host::ReceiveCgiBody(
          call, limit, 0, [&](std::string_view piece) { return intake.Take(piece, limit); }))
    return host::Reply::Error(*refusal);
  const host::ProgramRoute route{NameOf(program), call.target.executablePath,
                                 call.target.logicalPath};
  return host::RunGatewayRequest(call.request, route, intake,
                                 RunConfigFor(program, config, call, wine), nullptr,
                                 host::RunStop{stop_fd, -1, {}});
}

// The answer, then one line about it for the server's error log, in the
// form of the servers' access log.
int Respond(host::Reply& reply, const host::CgiEnvironment& environment,
            std::chrono::steady_clock::time_point start) {
  const bool head = host::RecordOfVariables(environment).method == "HEAD";
  const uint64_t length = head ? 0 : reply.has_file() ? reply.file_length() : reply.body.size();
  std::string cgi_head = host::CgiHeadOf(reply);
  bool sent = false;
  if (reply.has_file()) {
    const uint64_t offset = reply.file_offset();
    const int fd = reply.ReleaseFile();
    sent = host::SendCgiResponse(std::move(cgi_head), fd, offset, length, 1);
    close(fd);
  } else {
    sent = host::WriteAllTo(1, cgi_head + (head ? "" : reply.body));
  }
  host::AccessRecord record = host::RecordOfVariables(environment);
  record.when = std::chrono::system_clock::now();
  record.status = reply.status;
  record.bytes = sent ? static_cast<long long>(length) : 0;
  record.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  record.note = reply.note;
  record.endedEarly = !sent;
  std::fputs(("webcraft-cgi: " + host::FormatAccessLine(record)).c_str(), stderr);
  return sent ? 0 : 1;
}

int Fail(const HttpError& error, const host::CgiEnvironment& environment,
         std::chrono::steady_clock::time_point start) {
  host::Reply reply = host::Reply::Error(error);
  return Respond(reply, environment, start);
}

// The settings the server gives in the environment, over the defaults.
std::string ReadSettings(const host::CgiEnvironment& environment, host::ServerConfig& config) {
  config.gateway.tempRoot = "/tmp/webcraft-cgi-" + std::to_string(geteuid());
  if (std::string error = host::ReadSettingVariables(environment, config); !error.empty())
    return error;
  // The adapter reaps every orphan of its program itself; a cgroup, which
  // would cost each request about 2 ms, is made only to cap the processes
  // when the server asks for a cap and one can be had here.
  config.gateway.limits.confinement.cgroupPerRun =
      host::VariableIsSet(environment, "--max-processes") && host::RunCgroup::Capped();
  if (config.winePrefix.empty())
    config.winePrefix = "/var/tmp/webcraft-wine-" + std::to_string(geteuid());
  return "";
}

// Attaches to the Wine prefix for a Windows program; none for a native one.
std::variant<std::unique_ptr<host::WineHost>, HttpError> WineFor(const std::string& program,
                                                                 const host::ServerConfig& config) {
  if (!host::IsWindowsExecutable(program)) return std::unique_ptr<host::WineHost>();
  auto attached = host::WineHost::Attach(config.winePrefix, config.gateway.limits.confinement);
  if (auto* problem = std::get_if<std::string>(&attached)) {
    std::fprintf(stderr, "webcraft-cgi: %s\n", problem->c_str());
    return HttpError{500, "The Windows program cannot be run."};
  }
  return std::move(std::get<std::unique_ptr<host::WineHost>>(attached));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    const bool help = argv[1][2] == 'h';
    const std::string text = help ? "usage: " + host::UsageOf(host::FrontEnd::kCgi)
                                  : webcraft::VersionLine("webcraft-cgi");
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  const auto start = std::chrono::steady_clock::now();
  host::StopWithTheServer();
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
    return Fail({500, "There is no gateway program to run."}, environment, start);
  }
  host::ServerConfig config;
  if (std::string error = ReadSettings(environment, config); !error.empty()) {
    std::fprintf(stderr, "webcraft-cgi: %s\n", error.c_str());
    return Fail({500, "The gateway is not set up right."}, environment, start);
  }
  auto invocation = host::InvocationFromEnvironment(environment);
  if (auto* error = std::get_if<HttpError>(&invocation)) return Fail(*error, environment, start);
  host::CgiInvocation& call = std::get<host::CgiInvocation>(invocation);
  if (call.contentLength > config.limits.maxBodyBytes)
    return Fail(host::BodyTooLarge(), environment, start);
  host::Confinement& confinement = config.gateway.limits.confinement;
  std::string warning;
  if (std::string refusal = host::PrepareConfinement(confinement, &warning); !refusal.empty()) {
    std::fprintf(stderr, "webcraft-cgi: %s\n", refusal.c_str());
    return Fail({500, "The program cannot be confined here."}, environment, start);
  }
  if (!warning.empty()) std::fprintf(stderr, "webcraft-cgi: warning: %s\n", warning.c_str());
  auto wine = WineFor(program, config);
  if (auto* error = std::get_if<HttpError>(&wine)) return Fail(*error, environment, start);
  const std::string& root = config.gateway.tempRoot;
  if (std::string problem = host::CheckPrivateFolder(root, confinement.changeUser);
      !problem.empty()) {
    std::fprintf(stderr, "webcraft-cgi: %s; or set WEBCRAFT_TEMP_ROOT to a directory of its own\n",
                 problem.c_str());
    return Fail({500, "The temporary root is not a private directory."}, environment, start);
  }
  std::optional<host::ServerWatch> held(std::in_place);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  auto opened = host::RequestIntake::OpenIn(host::RequestDir::Create(root));
  if (auto* error = std::get_if<HttpError>(&opened)) return Fail(*error, environment, start);
  std::optional<host::RequestIntake> intake(std::move(std::get<host::RequestIntake>(opened)));
  host::Reply reply =
      RunRequest(program, call, config, std::get<std::unique_ptr<host::WineHost>>(wine).get(),
                 *intake, held->fd());
  KillOrphans();
  // Servers may end the adapter as soon as the client has its answer, so
  // the directory goes first; the open descriptor keeps the body readable.
  intake.reset();
  held.reset();
  return Respond(reply, environment, start);
}
