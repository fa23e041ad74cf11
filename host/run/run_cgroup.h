// A pids cgroup of its own for each program run: it caps how many processes
// the run may have, and it finds every one of them when the run ends, also
// those that left the program's process group with setsid or a double fork.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace host {

class RunCgroup {
 public:
  /// A new cgroup allowing `max_processes` at once (0: as many as its
  /// parents allow), or nothing when none
  /// can be made here (no pids controller, or not ours to write to).
  static std::optional<RunCgroup> Create(uint64_t max_processes);
  /// Whether Create can succeed: the pids controller is there and writable.
  static bool Available();

  RunCgroup(RunCgroup&& other) noexcept;
  RunCgroup& operator=(RunCgroup&&) = delete;
  RunCgroup(const RunCgroup&) = delete;
  /// Kills whatever is still in it and removes it.
  ~RunCgroup();

  /// Open for writing on the cgroup's process list: a process that writes
  /// "0" to it joins the cgroup.
  int join_fd() const { return join_fd_; }
  /// Kills every process in the cgroup, forks stopped first so that none
  /// can slip out while the others are killed, and waits until it is empty.
  void KillAll();

 private:
  RunCgroup(std::string path, int join_fd) : path_(std::move(path)), join_fd_(join_fd) {}
  std::string path_;
  int join_fd_ = -1;
};

}  // namespace host
