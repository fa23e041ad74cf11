// Starting a program with its confinement in place from its first
// instruction: the new process sets itself up between clone and exec,
// sharing the caller's memory and descriptors while the caller waits, so
// the start costs neither a copy of the caller's page tables or descriptor
// table nor a second exec.
#ifndef WEBCRAFT_HOST_CONFINED_SPAWN_H_
#define WEBCRAFT_HOST_CONFINED_SPAWN_H_

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

namespace host {

/// Everything the new process needs, made ready by the caller: between
/// clone and exec only system calls are made, nothing is allocated.
struct SpawnPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int workDirFd = -1;  ///< the working directory, open
  int rulesetFd = -1;  ///< Landlock ruleset to enforce, or -1
  /// The tasks file of the cgroup the program is to start in, or -1: the
  /// new process moves itself there before anything else, while it is still
  /// this system's own code.
  int cgroupTasksFd = -1;
  /// A cgroup (version 2) folder, open, that the process is to be made in,
  /// or -1: placed there by the kernel as it is made (clone3), since moving
  /// a whole process there afterwards would wait for every CPU.
  int cgroupDirFd = -1;
  bool changeUser = false;
  /// Whether the caller has supplementary groups for the change of user
  /// to drop; none to drop spares the kernel making new credentials.
  bool dropGroups = true;
  uid_t uid = 0;
  gid_t gid = 0;
  struct Limit {
    int resource;
    rlimit value;
  };
  static constexpr int kMaxLimits = 8;
  Limit limits[kMaxLimits] = {};
  int limitCount = 0;
};

/// Starts `plan.program` in a process group of its own, standard input and
/// output on /dev/null, no other descriptor but standard error, every
/// signal at its default and unblocked, with no new privileges, under the
/// limits, as the user and within the ruleset of `plan`, in the cgroup of
/// `plan` or else of the calling thread.
/// Answers 0 and fills `pid` and `pidfd` (a pidfd, or -1 where the kernel
/// has none), or answers the errno of the step that failed (the process is
/// then gone and reaped).
int SpawnConfined(const SpawnPlan& plan, pid_t& pid, int& pidfd);

/// Whether SpawnConfined can make a process in a given cgroup (version 2)
/// here: a clone3 the kernel has and lets this process make.
bool CanSpawnIntoCgroup();

}  // namespace host

#endif  // WEBCRAFT_HOST_CONFINED_SPAWN_H_
