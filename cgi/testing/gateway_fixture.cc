#include "cgi/testing/gateway_fixture.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace cgi::testing {

GatewayFixture::GatewayFixture() : scratch_("gateway"), dir_(scratch_.path()) {}

std::string GatewayFixture::PathOf(std::string_view name) const {
  return (dir_ / name).string();
}

void GatewayFixture::WriteFile(std::string_view name,
                               std::string_view bytes) const {
  std::ofstream file(PathOf(name), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + PathOf(name));
}

std::string GatewayFixture::SystemSection(std::string_view more) const {
  return "[System]\nGMT Offset=0\nOutput File=" + OutputPath() + "\n" +
         std::string(more);
}

GatewayRun GatewayFixture::Run(const std::string& program,
                               std::string_view profile) const {
  WriteFile("request.ini", profile);
  return RunWithArguments(program, {PathOf("request.ini")});
}

GatewayRun GatewayFixture::RunWithArguments(
    const std::string& program,
    const std::vector<std::string>& arguments) const {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(),
                  environ) != 0) {
    throw std::runtime_error("cannot start " + program);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  GatewayRun run;
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream file(OutputPath(), std::ios::binary);
  if (file) {
    std::ostringstream bytes;
    bytes << file.rdbuf();
    run.output = bytes.str();
  }
  return run;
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
