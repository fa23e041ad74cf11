#include "host/testing/deployed_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "host/run/request_dir.h"

extern char** environ;

namespace host::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The launcher's lines up to READY, or what it said before it gave up.
std::string ReadUntilReady(int fd, std::chrono::seconds limit) {
  std::string text;
  const auto until = Clock::now() + limit;
  // Each poll gets only the time left, so the limit covers the whole wait and not each line.
  while (text.find("READY\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char block[512];
    const ssize_t n = read(fd, block, sizeof block);
    if (n <= 0) break;
    text.append(block, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

DeployedServer::DeployedServer(const std::string& kind) {
  signal(SIGPIPE, SIG_IGN);
  int from[2], to[2];
  if (pipe2(from, O_CLOEXEC) != 0 || pipe2(to, O_CLOEXEC) != 0) {
    error_ = "no pipe";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from[1], 1);
  std::vector<std::string> args = {
      "/bin/bash",          WEBCRAFT_SERVE_DEPLOYED, kind, WEBCRAFT_TEST_PROGRAM_DIR,
      WEBCRAFT_DOCROOT_DIR, scratch_.path()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&launcher_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(from[1]);
  close(to[0]);
  to_launcher_ = to[1];
  if (spawned != 0) {
    launcher_ = -1;
    close(from[0]);
    error_ = "cannot run serve_deployed.sh";
    return;
  }
  const std::string said = ReadUntilReady(from[0], std::chrono::seconds(60));
  close(from[0]);
  std::istringstream lines(said);
  std::string word;
  while (lines >> word) {
    if (word == "PORT") {
      unsigned port = 0;
      lines >> port;
      port_ = static_cast<uint16_t>(port);
    } else if (word == "TEMP") {
      temp_roots_.emplace_back();
      lines >> temp_roots_.back();
    } else if (word == "BACKEND") {
      pid_t pid = 0;
      lines >> pid;
      backends_.push_back(pid);
    }
  }
  if (said.find("READY\n") == std::string::npos || port_ == 0)
    error_ = kind + " did not start (its logs are on standard error)";
}

DeployedServer::~DeployedServer() {
  // The launcher stops everything it started once its input ends.
  if (to_launcher_ >= 0) close(to_launcher_);
  if (launcher_ <= 0) return;
  int status = 0;
  // Up to 300 pauses of 50 ms, 15 seconds in all. Once the launcher is reaped here, the next
  // waitpid returns -1, not 0, and nothing is killed.
  for (int i = 0; i < 300 && waitpid(launcher_, &status, WNOHANG) == 0; ++i) usleep(50000);
  if (waitpid(launcher_, &status, WNOHANG) == 0) {
    kill(launcher_, SIGKILL);
    waitpid(launcher_, &status, 0);
  }
}

bool DeployedServer::TempRootIsEmpty() const {
  // A backend stopped cleanly has taken its folder away.
  for (const std::string& root : temp_roots_)
    if (std::filesystem::exists(root) && !host::TempRootIsEmpty(root)) return false;
  return true;
}

}  // namespace host::testing
