// A pids cgroup of its own for each program run: it caps how many processes
// the run may have, and it finds every one of them when the run ends, also
// those that left the program's process group with setsid or a double fork.
//
// Moving another process into a cgroup costs milliseconds (the kernel waits
// for every CPU to pass a quiescent state), far more than a run, but a thread
// that moves itself skips that wait and costs a few microseconds. So the new
// process of a run moves itself in, between clone and exec, before the
// program's first instruction. The cgroups are made once and serve run after
// run.
#pragma once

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
  /// its parents allow), made when none is free, or nothing when none can be
  /// made here (no pids controller, or not ours to write to).
  static std::optional<RunCgroup> Acquire(uint64_t max_processes);
  /// Whether Acquire can succeed: the pids controller is there and ours.
  static bool Available();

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
