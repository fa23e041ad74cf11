#include "host/serve/gateway_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "host/run/request_dir.h"
#include "host/translate/gateway_response.h"
#include "host/translate/open_for_reading.h"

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

// The file size limit stops the program's writes at the limit, and the
// limit is set just after the start: a file that reached it is cut short.
bool OutputReachedLimit(const std::string& path, uint64_t limit) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) >= limit;
}

Reply ReplyFromResponse(const GatewayResponse& response, int fd) {
  Reply reply;
  reply.status = response.status;
  reply.headers = response.headers;
  reply.AttachFile(fd, response.bodyOffset, response.bodyLength);
  return reply;
}

Reply ReadOutput(const GatewayFiles& files, const RunOutcome& outcome, const std::string& name,
                 const RunLimits& limits) {
  if (OutputReachedLimit(files.outputPath, limits.max_output_bytes))
    return FailedRun(502, "The program " + name + " wrote too large a response.", outcome);
  auto parsed = ReadGatewayResponse(files.outputPath);
  if (auto* error = std::get_if<HttpError>(&parsed)) {
    Reply reply = Reply::Error(*error);
    reply.note += " (" + outcome.Describe() + ")";
    return reply;
  }
  // Opened anew: a child the program left may have put a FIFO there since.
  struct stat info{};
  int fd = OpenForReading(AT_FDCWD, files.outputPath.c_str(), info);
  if (fd >= 0 && !S_ISREG(info.st_mode)) {
    close(fd);
    fd = -1;
  }
  if (fd < 0)
    return FailedRun(502, "The program " + name + " left no response.", outcome);
  Reply reply = ReplyFromResponse(std::get<GatewayResponse>(parsed), fd);
  reply.note = outcome.Describe();
  return reply;
}

// The place among the running programs is held for the run alone, not
// while the output is read.
std::optional<RunOutcome> RunInTurn(const std::string& program, const std::string& profile,
                                    const std::string& work_dir, const GatewayRunConfig& config,
                                    Admission& admission, int client_fd) {
  Admission::Slot slot = admission.Acquire(config.queueWait);
  if (!slot) return std::nullopt;
  return RunProgram(program, profile, work_dir, config.limits, -1, client_fd);
}

}  // namespace

std::string PrepareGatewayRun(GatewayRunConfig& config, std::string& warning) {
  Confinement& confinement = config.limits.confinement;
  if (std::string error = PrepareConfinement(confinement, &warning); !error.empty()) return error;
  if (confinement.changeUser && chmod(config.tempRoot.c_str(), 0711) != 0)
    return "cannot open " + config.tempRoot + " to the programs' user: " + strerror(errno);
  for (const std::string* folder : {&config.tempRoot, &config.programDir})
    if (std::string closed = ReachableByRunAsUser(*folder, confinement); !closed.empty())
      return closed;
  return "";
}

Reply RunGatewayRequest(const HttpRequest& request, const ProgramRoute& route,
                        const GatewayRunConfig& config, Admission& admission, int client_fd) {
  auto dir = RequestDir::Create(config.tempRoot);
  if (!dir)
    return Reply::Error({500, std::string("Cannot make the request directory: ") + strerror(errno)});
  const GatewayTarget target{route.executablePath, route.logicalPath};
  auto written = WriteGatewayRequest(request, target, config.settings, dir->path());
  if (auto* error = std::get_if<HttpError>(&written)) return Reply::Error(*error);
  const GatewayFiles& files = std::get<GatewayFiles>(written);

  const std::optional<RunOutcome> outcome =
      RunInTurn(config.programDir + "/" + route.name, files.profilePath, dir->path(), config,
                admission, client_fd);
  if (!outcome) return Reply::Error({503, "The server is busy; please try again shortly."});
  if (auto failed = JudgeOutcome(*outcome, route.name)) return std::move(*failed);
  // The open descriptor keeps the output readable after the directory goes.
  return ReadOutput(files, *outcome, route.name, config.limits);
}

}  // namespace host
