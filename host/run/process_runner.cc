#include "host/run/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> CleanEnvironment() {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin"};
  // The programs show local wall-clock times, which must agree with the
  // server's idea of local time (and the GMT offset it writes).
  if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
  return env;
}

class SpawnSetup {
 public:
  explicit SpawnSetup(const std::string& work_dir) {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    // The server ignores SIGPIPE; the program should not inherit that.
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setpgroup(&attr_, 0);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                         POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    posix_spawn_file_actions_addchdir_np(&actions_, work_dir.c_str());
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Waits until `pid` has ended, without reaping it, so that its pid (and so
// its process group id) cannot be reused while the group is still killed.
// Answers false when `timeout` passed first, or `stop_fd` became readable.
bool WaitForExit(pid_t pid, int pidfd, std::chrono::milliseconds timeout, int stop_fd = -1) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p[2] = {{pidfd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int wait_ms = pidfd >= 0 ? static_cast<int>(left.count()) + 1
                                   : static_cast<int>(std::min<long long>(left.count(), 2));
    if (poll(p, 2, wait_ms) > 0 && (p[1].revents & POLLIN)) return false;
  }
}

RunOutcome Reap(pid_t pid, bool timed_out) {
  // Whatever the program left running in its group goes with it.
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  RunOutcome outcome;
  if (timed_out) {
    outcome.kind = RunOutcome::Kind::kTimedOut;
    outcome.code = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.kind = RunOutcome::Kind::kSignaled;
    outcome.code = WTERMSIG(status);
  } else {
    outcome.kind = RunOutcome::Kind::kExited;
    outcome.code = WEXITSTATUS(status);
  }
  return outcome;
}

}  // namespace

std::string RunOutcome::Describe() const {
  switch (kind) {
    case Kind::kExited: return "exit " + std::to_string(code);
    case Kind::kSignaled: return "signal " + std::to_string(code);
    case Kind::kTimedOut: return "timed out";
    case Kind::kSpawnFailed: return "spawn failed: errno " + std::to_string(code);
  }
  return "?";
}

RunOutcome RunProgram(const std::string& program, const std::string& profile_path,
                      const std::string& work_dir, const RunLimits& limits, int stop_fd) {
  return RunCommand(Command{{program, profile_path}, {}}, work_dir, limits, stop_fd);
}

RunOutcome RunCommand(const Command& command, const std::string& work_dir, const RunLimits& limits,
                      int stop_fd) {
  const auto start = Clock::now();
  SpawnSetup setup(work_dir);
  std::vector<std::string> args = command.argv;
  std::vector<std::string> env = CleanEnvironment();
  env.insert(env.end(), command.environment.begin(), command.environment.end());
  pid_t pid = -1;
  const int err = posix_spawn(&pid, args.at(0).c_str(), setup.actions(), setup.attr(),
                              PointersTo(args).data(), PointersTo(env).data());
  if (err != 0) return RunOutcome{RunOutcome::Kind::kSpawnFailed, err, {}};

  // posix_spawn offers no resource limits; the new program has only just
  // begun, and the response file's size is checked again after it ends.
  const rlimit fsize{limits.max_output_bytes, limits.max_output_bytes};
  prlimit(pid, RLIMIT_FSIZE, &fsize, nullptr);

  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool timed_out = false;
  if (!WaitForExit(pid, pidfd, limits.deadline, stop_fd)) {
    timed_out = true;
    // A caller that is being stopped gives no grace: it is going away.
    pollfd stop{stop_fd, POLLIN, 0};
    const bool stopping = poll(&stop, 1, 0) > 0 && (stop.revents & POLLIN);
    if (!stopping) kill(-pid, SIGTERM);
    if (stopping || !WaitForExit(pid, pidfd, limits.kill_grace, stop_fd)) {
      kill(-pid, SIGKILL);
      WaitForExit(pid, pidfd, std::chrono::hours(1));
    }
  }
  if (pidfd >= 0) close(pidfd);
  RunOutcome outcome = Reap(pid, timed_out);
  outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return outcome;
}

}  // namespace host
