// Runs one gateway program for one request and waits for it, within a
// deadline, so that a stuck or runaway program costs a bounded amount of time
// and disk and never outlives its request.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct RunLimits {
  /// Wall-clock time the program may take before its process group gets SIGTERM.
  std::chrono::milliseconds deadline{30000};
  /// Time between SIGTERM and SIGKILL for a program that ignores SIGTERM.
  std::chrono::milliseconds kill_grace{3000};
  /// Largest file the program may write (RLIMIT_FSIZE).
  std::uint64_t max_output_bytes = 64u << 20;
};

struct RunOutcome {
  enum class Kind {
    kExited,       ///< ended on its own; `code` is the exit status
    kSignaled,     ///< ended by a signal it did not ask for; `code` is the signal
    kTimedOut,     ///< passed the deadline and was killed
    kSpawnFailed,  ///< never started; `code` is the errno
  };
  Kind kind = Kind::kSpawnFailed;
  int code = 0;
  std::chrono::milliseconds elapsed{0};

  /// A short text for the log, e.g. "exit 0", "signal 11", "timed out".
  std::string Describe() const;
};

/// One process start: the file to execute, argv[0] included, and the
/// variables added to the clean environment.
struct Command {
  std::vector<std::string> argv;
  std::vector<std::string> environment;
};

/// Starts `program` with argv [program, profile_path] in a clean environment
/// (PATH, and TZ when the server has one), in a process group of its own, with
/// its working directory `work_dir`, standard input and output on /dev/null and
/// no other descriptor of the server. Waits for it; past the deadline the whole
/// group gets SIGTERM, then SIGKILL after the grace time. On return the program
/// has been reaped and every process left in its group has been killed, so
/// nothing the program started outlives the request. Thread-safe.
///
/// Once `stop_fd` (when not -1) becomes readable, the group is killed at once
/// and the program reaped as it would be past the deadline, but without
/// waiting: for a caller that is itself being stopped (a signalfd).
RunOutcome RunProgram(const std::string& program, const std::string& profile_path,
                      const std::string& work_dir, const RunLimits& limits, int stop_fd = -1);

/// RunProgram for any command, such as a program that starts through a
/// loader of its own.
RunOutcome RunCommand(const Command& command, const std::string& work_dir, const RunLimits& limits,
                      int stop_fd = -1);

}  // namespace host
