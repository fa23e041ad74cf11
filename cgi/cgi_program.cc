// A gateway program started by a web server as a plain CGI/1.1 program: the
// request is translated from the environment and standard input exactly as
// webcraft-cgi translates it, into the same profile, which the framework
// then reads as ever; the response goes back out as CGI output, again as
// webcraft-cgi sends it. So a program sees the same request, and a client
// gets the same answer, whichever way the program is started. The response
// is held in memory until the program is done, which no file needs to be
// made for: no program opens its output file itself.
//
// Where the system has files in no folder that the program can open again
// through its own descriptors, every file of the request is one: nothing
// is made on disk by name, so nothing is left however the program ends.
// Elsewhere the files live in a private folder of their own, removed when
// the program ends: at exit, the error page's exit included, or on a signal
// a server sends to end it; there the body is in a file unlinked at once
// where the system lets it be named through the program's descriptors, so
// that not even SIGKILL leaves it behind.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cgi/cgi_program_files.h"
#include "cgi/internal.h"
#include "cgi/output.h"
#include "cgi/platform.h"
#include "host/translate/cgi_variables.h"
#include "host/translate/content_file.h"
#include "host/translate/profile_writer.h"

namespace cgi {
namespace {

struct Exchange {
  // Made only where the request's files cannot be unnamed ones.
  TempFolder folder;
  // Open for the whole run: where the system names it through its
  // descriptor, closing it would let the name pass to another file.
  std::optional<host::ContentFile> content;
  std::string method;
  std::string profilePath;
  std::vector<std::string> valueFiles;
  bool answered = false;
};

// Reached from the exit handler, which takes no argument; never destroyed,
// since that handler runs while the statics are being taken down.
Exchange* exchange = nullptr;

void Answer(std::string_view cgi_output) { host::WriteAllTo(1, cgi_output); }

// What the profile calls the output where the request has no folder: the
// response leaves on standard output.
constexpr const char* kStandardOutputName = "/dev/stdout";

// The response as CGI output, judged and framed as webcraft-cgi judges and
// frames a program's output file.
void SendResponse(const Exchange& run) {
  const std::string_view kept = output::KeptResponse();
  auto parsed = host::ReadGatewayResponseText(kept);
  if (auto* error = std::get_if<host::HttpError>(&parsed)) {
    Answer(host::CgiErrorResponse(*error));
    return;
  }
  const auto& response = std::get<host::GatewayResponse>(parsed);
  const std::string_view body = run.method == "HEAD"
                                    ? std::string_view()
                                    : kept.substr(response.bodyOffset, response.bodyLength);
  Answer(host::CgiResponseHead(response).append(body));
}

void AnswerAndCleanUp() {
  if (exchange == nullptr || exchange->answered) return;
  exchange->answered = true;
  SendResponse(*exchange);
  exchange->content.reset();
  exchange->folder.Remove();
}

// The profile and value files have been read once the request is loaded:
// they go before the program's own code runs.
void LoadExchange() {
  // As a program started with the profile has it on its command line.
  MutableRequest().commandArgs = SplitCommandLine(exchange->profilePath);
  LoadRequestFrom(exchange->profilePath);
  if (exchange->folder.path().empty()) return;
  exchange->folder.RemoveFile(exchange->profilePath);
  for (const std::string& path : exchange->valueFiles) exchange->folder.RemoveFile(path);
}

// An unnamed content file where the system has them, else one in the
// request's folder, made for it.
std::optional<host::HttpError> MakeContentFile(Exchange& run, uint64_t length) {
  if (std::optional<UnnamedFile> unnamed =
          CreateUnnamedFile(host::ContentFile::kFileName, length)) {
    run.content.emplace(host::ContentFile::Adopt(unnamed->fd, std::move(unnamed->path)));
    return std::nullopt;
  }
  if (!run.folder.Create()) return host::StorageError(errno, "Cannot make the request directory.");
  // A server that gives up on a slow body ends the program with a signal.
  run.folder.RemoveOnSignals();
  if (std::optional<host::ContentFile> made = run.folder.CreateContentFile()) {
    run.content.emplace(std::move(*made));
  }
  if (!run.content) return host::StorageError(errno, "Cannot make the content file.");
  return std::nullopt;
}

// A value file stays open until the process ends: the program opens it by
// the name its descriptor gives it.
std::optional<std::string> WriteUnnamedValueFile(std::string_view value, std::size_t) {
  std::optional<UnnamedFile> file = CreateUnnamedFile("value", value.size());
  if (!file) return std::nullopt;
  if (!host::WriteEmptyFile(file->fd, value)) return std::nullopt;
  return std::move(file->path);
}

// The profile and the value files as unnamed files.
std::variant<host::GatewayFiles, host::HttpError> WriteUnnamedRequest(
    Exchange& run, const host::CgiInvocation& call, const host::GatewaySettings& settings) {
  std::optional<UnnamedFile> profile = CreateUnnamedFile(host::kProfileFileName, 0);
  if (!profile) return host::StorageError(errno, "Cannot make the request's files.");
  std::string text;
  const host::RequestFilePlaces places{profile->path, kStandardOutputName, WriteUnnamedValueFile,
                                       &text};
  auto files = host::WriteGatewayRequest(call.request, call.target, settings, places, *run.content,
                                         profile->fd);
  // Still written, for a program that opens its profile itself.
  if (std::holds_alternative<host::GatewayFiles>(files)) {
    platform::UseProfileText(profile->path, std::move(text));
  }
  return files;
}

// Everything before the program's run: the request's files, or the answer
// that refuses the request as the servers refuse it.
std::optional<host::HttpError> PrepareExchange(Exchange& run) {
  const host::CgiEnvironment environment = host::ReadEnvironment(ProcessEnvironment());
  auto invocation = host::InvocationFromEnvironment(environment);
  if (auto* error = std::get_if<host::HttpError>(&invocation)) return *error;
  host::CgiInvocation& call = std::get<host::CgiInvocation>(invocation);
  const uint64_t max_body =
      host::CgiNumberSetting(environment, "WEBCRAFT_MAX_BODY", host::kDefaultMaxBodyBytes);
  if (call.contentLength > max_body) return host::BodyTooLarge();
  run.method = call.request.method;
  if (auto error = MakeContentFile(run, call.contentLength)) return *error;
  uint64_t taken = 0;
  auto take = [&](std::string_view piece) -> std::optional<host::HttpError> {
    if (taken + piece.size() > max_body) return host::BodyTooLarge();
    if (!run.content->Append(piece))
      return host::StorageError(errno, "The request body could not be stored.");
    taken += piece.size();
    return std::nullopt;
  };
  if (auto error = host::ReceiveCgiBody(call, max_body, 0, take)) return *error;
  // Told what the front ends tell their programs where the server names no
  // admin.
  const host::GatewaySettings settings =
      host::MergedSettings({}, call.settings, call.request.serverName);
  auto files = run.folder.path().empty()
                   ? WriteUnnamedRequest(run, call, settings)
                   : host::WriteGatewayRequest(call.request, call.target, settings,
                                               run.folder.path(), *run.content);
  if (auto* error = std::get_if<host::HttpError>(&files)) return *error;
  const auto& written = std::get<host::GatewayFiles>(files);
  run.profilePath = written.profilePath;
  run.valueFiles = written.valueFiles;
  // The framework sends the response on itself, so it never needs a file.
  output::KeepInMemory(written.outputPath);
  return std::nullopt;
}

}  // namespace

bool StartedAsCgiProgram(int argc, char** argv) {
  if (std::getenv("GATEWAY_INTERFACE") == nullptr) return false;
  if (argc < 2) return true;
  return host::IsSearchWord(argv[1], host::ReadEnvironment(ProcessEnvironment()));
}

int RunCgiRequest() {
  // Before the first byte either way, refusals included.
  UseBinaryStandardStreams();
  exchange = new Exchange;
  if (auto refusal = PrepareExchange(*exchange)) {
    exchange->content.reset();
    exchange->folder.Remove();
    Answer(host::CgiErrorResponse(*refusal));
    return 0;
  }
  // The error page ends the process with exit, which runs this too.
  std::atexit(AnswerAndCleanUp);
  RunLoadedBy(LoadExchange);
  return 0;
}

}  // namespace cgi
