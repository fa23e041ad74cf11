#include "host/testing/test_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "host/run/confinement.h"
#include "host/run/request_dir.h"

namespace host::testing {

std::string ProgramFolder() { return WEBCRAFT_TEST_PROGRAM_DIR; }

void WriteScriptProgram(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  std::ofstream(path) << R"(#!/bin/sh
cr=$(printf '\r')
while IFS='=' read -r key value; do
  [ "$key" = 'Output File' ] && out=${value%"$cr"}
done < "$1"
printf 'Content-type: text/plain\r\n\r\nran' > "$out"
)";
  chmod(path.c_str(), 0755);
  if (geteuid() == 0) chmod(dir.c_str(), 0711);
}

bool KernelConfinesFiles() {
  Confinement probe;
  PrepareConfinement(probe, nullptr);
  return probe.landlockAbi > 0;
}

TestServer::TestServer(const std::function<void(ServerConfig&)>& adjust) {
  signal(SIGPIPE, SIG_IGN);
  base_ = scratch_.path();
  temp_root_ = base_ + "/requests";
  doc_root_ = base_ + "/docroot";
  // Programs run as root's stand-in user must pass through to their own
  // request directory.
  if (geteuid() == 0) chmod(base_.c_str(), 0711);
  mkdir(temp_root_.c_str(), 0711);
  std::filesystem::create_directory(doc_root_);
  std::ofstream(doc_root_ + "/index.htm") << "<html><body>test index</body></html>\n";

  ServerConfig config;
  config.port = 0;
  config.documentRoot = doc_root_;
  config.programs = {"fault", "sample", "pizza", "varview"};
  config.gateway.programDir = ProgramFolder();
  config.gateway.tempRoot = temp_root_;
  config.gateway.settings.documentRoot = doc_root_;
  config.gateway.settings.serverAdmin = "admin@example.org";
  config.accessLogPath = base_ + "/access.log";
#ifdef WEBCRAFT_TEST_PROGRAMS_SANITIZED
  // The sanitizers' programs are linked dynamically, read /proc and reserve
  // terabytes of address space for their shadow memory.
  config.gateway.limits.confinement.programReads = {"/usr", "/etc", "/proc"};
  config.gateway.limits.maxAddressSpace = 0;
#endif
  if (adjust) adjust(config);
  server_ = std::make_unique<Server>(config);
  error_ = server_->Start();
}

TestServer::~TestServer() {
  // The server stops before its directories go with scratch_.
  server_.reset();
}

// Reads the file afresh on each call; a log that does not exist yet gives an empty string.
std::string TestServer::AccessLog() const {
  std::ifstream file(base_ + "/access.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

bool TestServer::AccessLogHas(const std::string& text) const {
  // Up to 100 looks 50 ms apart, about 5 seconds, for a line that is written later than the client
  // sees its reply.
  for (int tries = 0; tries < 100; ++tries) {
    if (AccessLog().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool TestServer::TempRootIsEmpty() const {
  // A request's directory goes just after its reply is sent, which a
  // client may see complete a moment before.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!host::TempRootIsEmpty(ServerTempDir(temp_root_))) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

ServeProcess::ServeProcess(const std::vector<std::string>& flags,
                           const std::vector<std::string>& launcher) {
  signal(SIGPIPE, SIG_IGN);
  const std::string& base = scratch_.path();
  if (geteuid() == 0) chmod(base.c_str(), 0711);  // for the programs' user
  doc_root_ = base + "/docroot";
  std::filesystem::create_directory(doc_root_);
  std::ofstream(doc_root_ + "/index.htm") << "main index";

  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    error_ = "no pipe";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<std::string> args = launcher;
  args.insert(args.end(), {ProgramFolder() + "/webcraft-serve", "--listen", "127.0.0.1:0", "--root",
                           doc_root_, "--temp-root", base + "/requests"});
  const std::string program = args.front();
  args.insert(args.end(), flags.begin(), flags.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(err_pipe[1]);
  log_fd_ = err_pipe[0];
  start_log_ = pid_ > 0 ? ReadLogUntil("/\n", 10) : "";
  std::smatch match;
  if (std::regex_search(start_log_, match, std::regex(R"(listening on http://[^/]+:(\d+)/)")))
    port_ = static_cast<uint16_t>(std::stoi(match[1]));
  else
    error_ = "webcraft-serve did not start: " + start_log_;
}

ServeProcess::~ServeProcess() {
  if (pid_ > 0) Stop();
  if (log_fd_ >= 0) close(log_fd_);
}

// Returns what was read, whether or not `end` came. Bytes are taken from the pipe, so a later call
// does not see them again, and text after `end` may be included.
std::string ServeProcess::ReadLogUntil(const std::string& end, int seconds) {
  std::string seen;
  // Only quiet polls of 100 ms are counted: 10 seconds means 100 of them, and a child that keeps
  // writing is not cut off.
  for (int waited = 0; waited < seconds * 10 && seen.find(end) == std::string::npos;) {
    pollfd p{log_fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      ++waited;
      continue;
    }
    char chunk[256];
    const ssize_t n = read(log_fd_, chunk, sizeof chunk);
    if (n <= 0) break;
    seen.append(chunk, static_cast<std::size_t>(n));
  }
  return seen;
}

// Waits without a time limit for a child that ends by itself, and returns its exit code, or -1
// when a signal ended it.
int ServeProcess::Wait() {
  int status = 0;
  if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
  // Once reaped, the id may be given to another process; clearing it keeps Stop and the destructor
  // from signalling that one.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ServeProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Unlike Wait, this returns the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS:
// on Linux, exit code 3 comes back as 768. It is -1 when there is no child left to stop.
int ServeProcess::Stop() {
  int status = -1;
  if (pid_ <= 0) return status;
  kill(pid_, SIGTERM);
  if (waitpid(pid_, &status, 0) != pid_) status = -1;
  pid_ = -1;
  return status;
}

}  // namespace host::testing
