// A cgroup of its own for each program run: it finds every process of the
// run when the run ends, also those that left the program's process group
// with setsid or a double fork, and, with the pids controller, caps how many
// the run may have at once.
//
// Moving another process into a cgroup costs milliseconds (the kernel waits
// for every CPU to pass a quiescent state), far more than a run. In version
// 1's pids hierarchy a thread that moves itself skips that wait, so the new
// process of a run moves itself in, between clone and exec, before the
// program's first instruction; in the unified hierarchy (version 2), which
// moves whole processes only, the kernel makes it there (clone3). The
// cgroups are made once and serve run after run.
#ifndef WEBCRAFT_HOST_RUN_CGROUP_H_
#define WEBCRAFT_HOST_RUN_CGROUP_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "host/run/confined_spawn.h"

namespace host {

struct CgroupSlot;

/// One run's hold on a cgroup, from the start of its program to its end.
class RunCgroup {
 public:
  /// A free cgroup allowing the run `max_processes` at once (0: as many as
  /// its parents allow) where Capped, made when none is free, or nothing
  /// when none can be made here.
  static std::optional<RunCgroup> Acquire(uint64_t max_processes);
  /// Whether Acquire can succeed: a hierarchy is there and ours to write
  /// to, version 1's pids hierarchy or else the unified one.
  static bool Available();
  /// Whether the runs' cgroups cap their processes: always in version 1's
  /// pids hierarchy, in the unified one where this process's cgroup hands
  /// the pids controller on.
  static bool Capped();
  /// On a machine with both, the unified hierarchy rather than version 1's
  /// pids hierarchy; before the first run.
  static void PreferUnified();
  /// Removes the cgroups kept for later runs: at a clean stop, once no run
  /// holds one. Acquire makes new ones after it.
  static void ReleaseIdle();

  RunCgroup(RunCgroup&& other) noexcept;
  RunCgroup& operator=(RunCgroup&&) = delete;
  RunCgroup(const RunCgroup&) = delete;
  /// Kills whatever is still in it and gives it back.
  ~RunCgroup();

  /// SpawnConfined, the program started inside the cgroup.
  int Spawn(const SpawnPlan& plan, pid_t& pid, int& pidfd);
  /// Kills every process of the run, forks stopped first so that none can
  /// slip out while the others are killed, and waits until none is left.
  /// Quickest once the program itself is reaped: a zombie still counts.
  void KillAll();

 private:
  explicit RunCgroup(CgroupSlot* slot) : slot_(slot) {}
  CgroupSlot* slot_;
};

}  // namespace host

#endif  // WEBCRAFT_HOST_RUN_CGROUP_H_
