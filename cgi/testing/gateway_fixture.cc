/*
 * Runs a gateway program as a child process on files in a temporary directory and collects what it
 * leaves there. Run writes the profile and hands over to RunWithArguments, which starts the
 * program, waits for it and reads back the response and standard error. Both files have fixed
 * names in the directory, so one fixture must not have two runs going at once.
 */
#include "cgi/testing/gateway_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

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

}  // namespace

// scratch_ is declared before dir_ and so is built first, which taking its path here needs.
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
  // posix_spawn wants non-const pointers and a null pointer at the end of the list. These point
  // into `program` and `arguments`, which outlive the call.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  const std::string error_path = PathOf("stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, error_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr,
                                  argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // After a failed start `pid` names no child, so this must come before waitpid.
  if (spawned != 0) throw std::runtime_error("cannot start " + program);
  int status = 0;
  waitpid(pid, &status, 0);
  GatewayRun run;
  // A program ended by a signal has no exit status and gives -1.
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // This reads response.out whatever Output File the profile names.
  run.output = ReadFile(OutputPath());
  run.error_output = ReadFile(error_path).value_or("");
  std::filesystem::remove(error_path);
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
