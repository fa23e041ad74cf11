#include "host/gateway/gateway_run.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "host/run/request_dir.h"
#include "host/translate/gateway_response.h"
#include "host/translate/wine_drive_z.h"

namespace host {
namespace {

Reply FailedRun(int status, std::string message, const RunOutcome& outcome) {
  Reply reply = Reply::Error(HttpError{status, std::move(message)});
  reply.note += " (" + outcome.Describe() + ")";
  return reply;
}

// A program that died or overstayed has no trustworthy output, whatever it
// left in the file.
std::optional<Reply> JudgeOutcome(const RunOutcome& outcome, const std::string& name) {
  switch (outcome.kind) {
    case RunOutcome::Kind::kExited:
      return std::nullopt;
    case RunOutcome::Kind::kTimedOut:
      return FailedRun(504, "The program " + name + " did not answer in time.", outcome);
    case RunOutcome::Kind::kSignaled:
      return FailedRun(502, "The program " + name + " ended abnormally.", outcome);
    case RunOutcome::Kind::kSpawnFailed:
      return FailedRun(500, "The program " + name + " could not be started.", outcome);
    case RunOutcome::Kind::kStopped:
      return FailedRun(503, "The program " + name + " was stopped: its client went away.", outcome);
  }
  return std::nullopt;
}

Reply ReplyFromResponse(const GatewayResponse& response, int fd) {
  Reply reply;
  reply.status = response.status;
  reply.headers = response.headers;
  reply.AttachFile(fd, response.bodyOffset, response.bodyLength);
  return reply;
}

// A program's error page says what went wrong; so does the log line.
std::string ErrorPageTextOf(int fd, const GatewayResponse& response) {
  if (response.status != 500) return "";
  std::string body(std::min<uint64_t>(response.bodyLength, kMaxErrorPageScan), '\0');
  const ssize_t got = pread(fd, body.data(), body.size(), static_cast<off_t>(response.bodyOffset));
  body.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return ErrorPageText(body);
}

// The descriptor opened here is the one the body is sent from, and it keeps
// the output readable after the directory goes.
Reply ReadOutput(const GatewayFiles& files, const RunOutcome& outcome, const std::string& name,
                 const RunLimits& limits) {
  OutputFile output(files.outputPath);
  if (output.ReachedSize(limits.maxOutputBytes))
    return FailedRun(502, "The program " + name + " wrote too large a response.", outcome);
  auto parsed = output.Read();
  if (auto* error = std::get_if<HttpError>(&parsed)) {
    Reply reply = Reply::Error(*error);
    reply.note += " (" + outcome.Describe() + ")";
    return reply;
  }
  const int fd = output.Release();
  const GatewayResponse& response = std::get<GatewayResponse>(parsed);
  Reply reply = ReplyFromResponse(response, fd);
  reply.note = outcome.Describe();
  if (std::string error = ErrorPageTextOf(fd, response); !error.empty()) reply.note += ": " + error;
  return reply;
}

ProgramFile FileOf(const std::string& name, const GatewayRunConfig& config) {
  auto found = config.programFiles.find(name);
  if (found != config.programFiles.end()) return found->second;
  return ProgramFile{config.programDir + "/" + name, ProgramForm::kNative};
}

// A Windows program is started by Wine and finds its profile in Windows form.
Command CommandFor(const ProgramFile& program, const std::string& profile,
                   const GatewayRunConfig& config) {
  if (program.form == ProgramForm::kWindows && config.wine)
    return config.wine->CommandFor(program.path, WindowsFormPath(profile));
  return Command{{program.path, profile}, {}, ""};
}

// The place among the running programs is held for the run alone, not
// while the output is read.
std::optional<RunOutcome> RunInTurn(const Command& command, const ProgramFile& program,
                                    RequestDir& dir, const GatewayRunConfig& config,
                                    Admission* admission, const RunStop& stop) {
  std::optional<Admission::Slot> slot;
  if (admission && !slot.emplace(admission->Acquire(config.queueWait))) return std::nullopt;
  if (program.form == ProgramForm::kWindows && config.wine)
    return RunCommand(command, dir, config.wine->LimitsFor(config.limits), stop);
  return RunCommand(command, dir, config.limits, stop);
}

// Every request in flight holds its connection, its directory and its
// content file, and a kept directory its Landlock rules: at the connection
// cap that passes the customary soft limit of 1,024 descriptors, so the soft
// limit goes up to the hard one, as every process may. The programs get a
// limit of their own.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

std::string PrepareGatewayRun(GatewayRunConfig& config, std::string& warning) {
  RaiseDescriptorLimit();
  Confinement& confinement = config.limits.confinement;
  if (std::string error = PrepareConfinement(confinement, &warning); !error.empty()) return error;
  if (confinement.changeUser && chmod(config.tempRoot.c_str(), 0711) != 0)
    return "cannot open " + config.tempRoot + " to the programs' user: " + strerror(errno);
  for (const std::string* folder : {&config.tempRoot, &config.programDir})
    if (std::string closed = ReachableByRunAsUser(*folder, confinement); !closed.empty())
      return closed;
  return "";
}

std::string PreparePrograms(GatewayRunConfig& config, const std::set<std::string>& names,
                            std::string winePrefix, std::unique_ptr<WineHost>& wine) {
  config.programFiles = FindProgramFiles(config.programDir, names);
  if (!AnyWindowsProgram(config.programFiles)) return "";
  // Not in the temp root, which may be a tmpfs: a prefix holds some
  // hundreds of megabytes and is worth keeping across restarts.
  if (winePrefix.empty()) winePrefix = "/var/tmp/webcraft-wine-" + std::to_string(geteuid());
  auto started = WineHost::Start(winePrefix, config.limits.confinement);
  if (auto* error = std::get_if<std::string>(&started)) return *error;
  wine = std::move(std::get<std::unique_ptr<WineHost>>(started));
  config.wine = wine.get();
  return "";
}

Reply RunGatewayRequest(const HttpRequest& request, const ProgramRoute& route,
                        RequestIntake& intake, const GatewayRunConfig& config, Admission* admission,
                        const RunStop& stop) {
  const ProgramFile program = FileOf(route.name, config);
  const GatewayTarget target{route.executablePath, route.logicalPath, program.form};
  auto written =
      WriteGatewayRequestIn(intake.dir, request, target, config.settings, intake.content);
  if (auto* error = std::get_if<HttpError>(&written)) return Reply::Error(*error);
  const GatewayFiles& files = std::get<GatewayFiles>(written);
  intake.dir.Expect(files);
  if (program.form == ProgramForm::kWindows && config.wine &&
      !config.wine->AwaitServer(config.queueWait))
    return Reply::Error({503, "Wine is being started anew; please try again shortly."});

  const std::optional<RunOutcome> outcome = RunInTurn(
      CommandFor(program, files.profilePath, config), program, intake.dir, config, admission, stop);
  if (!outcome) return Reply::Error(ServerBusy());
  if (auto failed = JudgeOutcome(*outcome, route.name)) return std::move(*failed);
  return ReadOutput(files, *outcome, route.name, config.limits);
}

}  // namespace host
