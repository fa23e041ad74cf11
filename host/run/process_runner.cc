#include "host/run/process_runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

#include "host/run/confined_spawn.h"
#include "host/run/run_cgroup.h"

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

std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Why a wait for the program ended.
enum class Wake { kExited, kTimeUp, kStop };

// What to poll for the caller's stop descriptors: the stop descriptor
// readable, the client's connection hung up.
std::array<pollfd, 2> StopPolls(const RunStop& stop) {
  const short hangup_events = stop.readable ? POLLIN | POLLRDHUP : POLLRDHUP;
  return {{{stop.stopFd, POLLIN, 0}, {stop.hangupFd, hangup_events, 0}}};
}

// Whether polls made from StopPolls say to stop.
bool StopAsked(const pollfd* polls, const RunStop& stop) {
  return (polls[0].revents & POLLIN) ||
         (polls[1].revents != 0 && (!stop.readable || stop.readable()));
}

// A request that waited for its turn may have lost its client meanwhile,
// and then has no program started for it at all.
bool StopAlreadyAsked(const RunStop& stop) {
  if (stop.stopFd < 0 && stop.hangupFd < 0) return false;
  std::array<pollfd, 2> polls = StopPolls(stop);
  return poll(polls.data(), polls.size(), 0) > 0 && StopAsked(polls.data(), stop);
}

// Waits until the program has ended, without reaping it, so that its pid
// (and so its process group id) cannot be reused while the group is still
// killed. One poll, on the pidfd beside the caller's stop descriptors.
Wake WaitForExit(pid_t pid, int pidfd, Clock::time_point until, const RunStop& stop) {
  std::array<pollfd, 2> stop_polls = StopPolls(stop);
  for (;;) {
    const long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p[3] = {{pidfd, POLLIN, 0}, stop_polls[0], stop_polls[1]};
    // Without a pidfd (an old kernel) the program is looked at every 2 ms.
    const int wait_ms = static_cast<int>(
        std::clamp<long long>(pidfd >= 0 ? left + 1 : std::min(left, 2LL), 0, INT_MAX));
    const int ready = poll(p, 3, wait_ms);
    if (ready > 0 && (p[0].revents & POLLIN)) return Wake::kExited;
    if (ready > 0 && StopAsked(p + 1, stop)) return Wake::kStop;
    // A peer that has ended only its sending side may still take the
    // answer: from then on only its hanging up wakes the wait.
    if (ready > 0 && (p[2].revents & POLLRDHUP)) stop_polls[1].events = 0;
    if (pidfd < 0) {
      siginfo_t info{};
      if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
        return Wake::kExited;
    }
    if (left <= 0) return Wake::kTimeUp;
  }
}

RunOutcome Reap(pid_t pid, RunOutcome::Kind ended_by) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  RunOutcome outcome;
  outcome.kind = ended_by;
  if (ended_by != RunOutcome::Kind::kExited) {
    outcome.code = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.kind = RunOutcome::Kind::kSignaled;
    outcome.code = WTERMSIG(status);
  } else {
    outcome.code = WEXITSTATUS(status);
  }
  return outcome;
}

uint64_t DeadlineSeconds(std::chrono::milliseconds deadline) {
  return static_cast<uint64_t>((deadline.count() + 999) / 1000);
}

void AddLimit(SpawnPlan& plan, int resource, uint64_t soft, uint64_t hard) {
  plan.limits[plan.limitCount++] = {resource, {soft, hard}};
}

// A limit of 0 is no limit of ours.
void AddLimit(SpawnPlan& plan, int resource, uint64_t value) {
  if (value > 0) AddLimit(plan, resource, value, value);
}

}  // namespace

std::uint64_t OpenFilesAllowed(std::uint64_t wanted) {
  rlimit own{};
  if (getrlimit(RLIMIT_NOFILE, &own) != 0 || own.rlim_max == RLIM_INFINITY) return wanted;
  return wanted == 0 ? 0 : std::min<std::uint64_t>(wanted, own.rlim_max);
}

namespace {

void AddResourceLimits(SpawnPlan& plan, const RunLimits& limits) {
  AddLimit(plan, RLIMIT_FSIZE, limits.maxOutputBytes);
  AddLimit(plan, RLIMIT_AS, limits.maxAddressSpace);
  AddLimit(plan, RLIMIT_NOFILE, OpenFilesAllowed(limits.maxOpenFiles));
  AddLimit(plan, RLIMIT_CORE, 0, 0);
  // SIGXCPU at the soft limit, SIGKILL a second later for a program that
  // ignores it.
  const uint64_t cpu = DeadlineSeconds(limits.deadline);
  AddLimit(plan, RLIMIT_CPU, cpu, cpu + 1);
}

RunOutcome SpawnFailed(int error) { return RunOutcome{RunOutcome::Kind::kSpawnFailed, error, {}}; }

// The whole run is killed: its process group, and, with a cgroup, whatever
// left the group too.
void KillRun(pid_t pid, std::optional<RunCgroup>& cgroup) {
  kill(-pid, SIGKILL);
  if (cgroup) cgroup->KillAll();
}

}  // namespace

std::string RunOutcome::Describe() const {
  switch (kind) {
    case Kind::kExited:
      return "exit " + std::to_string(code);
    case Kind::kSignaled:
      return "signal " + std::to_string(code);
    case Kind::kTimedOut:
      return "timed out";
    case Kind::kSpawnFailed:
      return "spawn failed: errno " + std::to_string(code);
    case Kind::kStopped:
      return "stopped";
  }
  return "?";
}

RunOutcome RunProgram(const std::string& program, const std::string& profile_path, RequestDir& dir,
                      const RunLimits& limits, const RunStop& stop) {
  return RunCommand(Command{{program, profile_path}, {}, ""}, dir, limits, stop);
}

RunOutcome RunCommand(const Command& command, RequestDir& dir, const RunLimits& limits,
                      const RunStop& stop) {
  const auto start = Clock::now();
  if (StopAlreadyAsked(stop)) return RunOutcome{RunOutcome::Kind::kStopped, 0, {}};
  const Confinement& confinement = limits.confinement;
  // Never as root: a caller that has not said as whom is refused.
  if (geteuid() == 0 && !confinement.changeUser) return SpawnFailed(EPERM);
  std::optional<RunCgroup> cgroup =
      confinement.cgroupPerRun ? RunCgroup::Acquire(limits.maxProcesses) : std::nullopt;
  const std::string& program =
      command.programFile.empty() ? command.argv.at(0) : command.programFile;
  const std::string program_dir = program.substr(0, program.rfind('/'));
  const int dir_fd = dir.fd();
  // Without a cgroup a process that left the program's group may outlive
  // the run, and must not find its directory serving another request.
  if (!cgroup) dir.RefuseReuse();
  const bool granted = GrantRequestDir(dir_fd, confinement);
  const int ruleset = granted ? RulesetFor(dir, confinement, command.argv.at(0), program_dir) : -1;
  if (!granted || (ruleset < 0 && confinement.landlockAbi > 0)) {
    return SpawnFailed(errno);
  }
  if (ruleset < 0) dir.RefuseFileReuse();

  std::vector<std::string> args = command.argv;
  std::vector<std::string> env = CleanEnvironment();
  env.insert(env.end(), command.environment.begin(), command.environment.end());
  std::vector<char*> argv = PointersTo(args), envp = PointersTo(env);
  SpawnPlan plan;
  plan.program = args[0].c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.workDirFd = dir_fd;
  plan.rulesetFd = ruleset;
  plan.changeUser = confinement.changeUser;
  plan.dropGroups = confinement.dropGroups;
  plan.uid = confinement.uid;
  plan.gid = confinement.gid;
  AddResourceLimits(plan, limits);
  pid_t pid = -1;
  int pidfd = -1;
  auto spawn = [&] {
    return cgroup ? cgroup->Spawn(plan, pid, pidfd) : SpawnConfined(plan, pid, pidfd);
  };
  int error = spawn();
  // A kept ruleset names the program file it was built for; one replaced
  // since is refused its execution, and gets rules of its own.
  if (error == EACCES && ruleset >= 0) {
    plan.rulesetFd = RulesetFor(dir, confinement, command.argv.at(0), program_dir, true);
    error = plan.rulesetFd < 0 ? errno : spawn();
  }
  if (error != 0) return SpawnFailed(error);

  RunOutcome::Kind ended_by = RunOutcome::Kind::kExited;
  Wake wake = WaitForExit(pid, pidfd, start + limits.deadline, stop);
  if (wake == Wake::kTimeUp) {
    ended_by = RunOutcome::Kind::kTimedOut;
    kill(-pid, SIGTERM);
    wake = WaitForExit(pid, pidfd, Clock::now() + limits.killGrace, stop);
  }
  if (wake == Wake::kStop) ended_by = RunOutcome::Kind::kStopped;
  if (wake != Wake::kExited) {
    KillRun(pid, cgroup);
    WaitForExit(pid, pidfd, Clock::now() + std::chrono::hours(1), RunStop{});
  }
  // Whatever the program left running goes with it: its process group
  // while its pid still holds the group's id, the rest of its cgroup once it
  // is reaped.
  kill(-pid, SIGKILL);
  if (pidfd >= 0) close(pidfd);
  RunOutcome outcome = Reap(pid, ended_by);
  if (cgroup) cgroup->KillAll();
  outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return outcome;
}

}  // namespace host
