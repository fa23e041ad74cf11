#include "host/serve/gateway_run.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "host/run/request_dir.h"
#include "host/translate/gateway_response.h"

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

// The descriptor opened here is the one the body is sent from, and it keeps
// the output readable after the directory goes.
Reply ReadOutput(const GatewayFiles& files, const RunOutcome& outcome, const std::string& name,
                 const RunLimits& limits) {
  OutputFile output(files.outputPath);
  if (output.ReachedSize(limits.max_output_bytes))
    return FailedRun(502, "The program " + name + " wrote too large a response.", outcome);
  auto parsed = output.Read();
  if (auto* error = std::get_if<HttpError>(&parsed)) {
    Reply reply = Reply::Error(*error);
    reply.note += " (" + outcome.Describe() + ")";
    return reply;
  }
  Reply reply = ReplyFromResponse(std::get<GatewayResponse>(parsed), output.Release());
  reply.note = outcome.Describe();
  return reply;
}

// The place among the running programs is held for the run alone, not
// while the output is read.
std::optional<RunOutcome> RunInTurn(const std::string& program, const std::string& profile,
                                    const std::string& work_dir, const GatewayRunConfig& config,
                                    Admission& admission) {
  Admission::Slot slot = admission.Acquire(config.queueWait);
  if (!slot) return std::nullopt;
  return RunProgram(program, profile, work_dir, config.limits);
}

}  // namespace

Reply RunGatewayRequest(const HttpRequest& request, const ProgramRoute& route,
                        const GatewayRunConfig& config, Admission& admission) {
  auto dir = RequestDir::Create(config.tempRoot);
  if (!dir)
    return Reply::Error({500, std::string("Cannot make the request directory: ") + strerror(errno)});
  const GatewayTarget target{route.executablePath, route.logicalPath};
  auto written = WriteGatewayRequest(request, target, config.settings, dir->path());
  if (auto* error = std::get_if<HttpError>(&written)) return Reply::Error(*error);
  const GatewayFiles& files = std::get<GatewayFiles>(written);
  for (const std::string* file : {&files.profilePath, &files.contentPath, &files.outputPath})
    dir->Expect(*file);
  for (const std::string& file : files.valueFiles) dir->Expect(file);

  const std::optional<RunOutcome> outcome =
      RunInTurn(config.programDir + "/" + route.name, files.profilePath, dir->path(), config,
                admission);
  if (!outcome) return Reply::Error({503, "The server is busy; please try again shortly."});
  if (auto failed = JudgeOutcome(*outcome, route.name)) return std::move(*failed);
  return ReadOutput(files, *outcome, route.name, config.limits);
}

}  // namespace host
