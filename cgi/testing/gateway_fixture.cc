#include "cgi/testing/gateway_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <variant>
#include <vector>

#include "host/translate/content_file.h"
#include "host/translate/gateway_response.h"
#include "host/translate/http_exchange.h"
#include "host/translate/profile_writer.h"

extern char** environ;

namespace cgi::testing {

namespace {

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream bytes;
  // Inserting an empty file sets the failbit of `bytes` only, so the result is "" and not nullopt.
  bytes << file.rdbuf();
  return bytes.str();
}

// A form as a browser encodes it: unreserved bytes as they are, spaces as
// "+", every other byte as %XX.
std::string UrlEncodedForm(const std::vector<std::pair<std::string, std::string>>& fields) {
  static const char kHex[] = "0123456789ABCDEF";
  auto append_encoded = [](std::string& out, std::string_view text) {
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    append_encoded(body, name);
    body += '=';
    append_encoded(body, value);
  }
  return body;
}

// The program's URL path, from its file name as a server maps it.
std::string ExecutablePath(const std::string& program) {
  std::string name = std::filesystem::path(program).filename().string();
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".exe") != 0) name += ".exe";
  return "/cgi-win/" + name;
}

host::HttpRequest ClientRequest(const TestRequest& request, const std::string& executable_path,
                                const std::optional<std::string>& body) {
  host::HttpRequest http;
  http.method = request.method;
  http.path = executable_path + request.path;
  http.query = request.query;
  http.target = http.path + (request.query.empty() ? "" : "?" + request.query);
  http.protocol = "HTTP/1.1";
  http.headers.push_back({"Host", "localhost"});
  for (const auto& [name, value] : request.headers) http.headers.push_back({name, value});
  if (!request.form.empty()) {
    http.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  }
  if (body) http.headers.push_back({"Content-Length", std::to_string(body->size())});
  http.peerAddress = "127.0.0.1";
  http.serverName = "localhost";
  http.serverPort = 80;
  return http;
}

// The response as the server reads it from the output file.
void ReadResponse(const std::string& output_path, TestResponse& response) {
  std::variant<host::GatewayResponse, host::HttpError> read =
      host::ReadGatewayResponse(output_path);
  if (auto* error = std::get_if<host::HttpError>(&read)) {
    response.status = error->status;
    response.failure = error->message;
    return;
  }
  const host::GatewayResponse& head = std::get<host::GatewayResponse>(read);
  response.status = head.status;
  for (const host::HttpHeader& header : head.headers) {
    response.headers.emplace_back(header.name, header.value);
  }
  response.body = response.output.substr(std::min<size_t>(head.bodyOffset, response.output.size()),
                                         head.bodyLength);
}

}  // namespace

std::string TestResponse::Header(std::string_view name) const {
  for (const auto& [header, value] : headers) {
    if (host::EqualsIgnoringCase(header, name)) return value;
  }
  return "";
}

// scratch_ is declared before dir_ and so is built first, which taking its path here needs.
GatewayFixture::GatewayFixture() : scratch_("gateway"), dir_(scratch_.path()) {}

std::string GatewayFixture::PathOf(std::string_view name) const { return (dir_ / name).string(); }

void GatewayFixture::WriteFile(std::string_view name, std::string_view bytes) const {
  std::ofstream file(PathOf(name), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + PathOf(name));
}

std::string GatewayFixture::SystemSection(std::string_view more) const {
  return "[System]\nGMT Offset=0\nOutput File=" + OutputPath() + "\n" + std::string(more);
}

GatewayRun GatewayFixture::Run(const std::string& program, std::string_view profile) const {
  WriteFile("request.ini", profile);
  return RunWithArguments(program, {PathOf("request.ini")});
}

GatewayRun GatewayFixture::RunWithArguments(const std::string& program,
                                            const std::vector<std::string>& arguments) const {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  const std::string error_path = PathOf("stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + program);
  int status = 0;
  waitpid(pid, &status, 0);
  GatewayRun run;
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.output = ReadFile(OutputPath());
  run.error_output = ReadFile(error_path).value_or("");
  std::filesystem::remove(error_path);
  return run;
}

TestResponse GatewayFixture::Send(const std::string& program, const TestRequest& request) {
  const std::string directory = PathOf("request-" + std::to_string(++requests_sent_));
  if (mkdir(directory.c_str(), 0700) != 0) {
    throw std::runtime_error("cannot make " + directory);
  }
  const std::optional<std::string> body =
      request.form.empty() ? request.body : UrlEncodedForm(request.form);
  std::optional<host::ContentFile> content = host::ContentFile::Create(directory);
  if (!content || (body && !content->Append(*body))) {
    throw std::runtime_error("cannot write the content file in " + directory);
  }
  const std::string executable_path = ExecutablePath(program);
  host::GatewaySettings settings;
  settings.serverAdmin = "webmaster@localhost";
  settings.gmtOffset = [](std::time_t) { return 0L; };
  std::variant<host::GatewayFiles, host::HttpError> written = host::WriteGatewayRequest(
      ClientRequest(request, executable_path, body),
      {executable_path, request.path, host::ProgramForm::kNative}, settings, directory, *content);
  TestResponse response;
  if (auto* refused = std::get_if<host::HttpError>(&written)) {
    response.status = refused->status;
    response.failure = refused->message;
    return response;
  }
  const host::GatewayFiles& files = std::get<host::GatewayFiles>(written);
  GatewayRun run = RunWithArguments(program, {files.profilePath});
  response.exit_status = run.exit_status;
  response.error_output = run.error_output;
  response.output = ReadFile(files.outputPath).value_or("");
  ReadResponse(files.outputPath, response);
  return response;
}

std::vector<std::string> ResponseLines(std::string_view bytes) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(std::string(bytes.substr(start)) + "<no CR LF>");
      break;
    }
    lines.emplace_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace cgi::testing
