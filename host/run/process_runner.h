// Runs one gateway program for one request and waits for it, within a
// deadline, so that a stuck or runaway program costs a bounded amount of time
// and disk and never outlives its request.
#ifndef WEBCRAFT_HOST_PROCESS_RUNNER_H_
#define WEBCRAFT_HOST_PROCESS_RUNNER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/run/confinement.h"
#include "host/run/request_dir.h"

namespace host {

struct RunLimits {
  /// Wall-clock time the program may take before its process group gets SIGTERM.
  std::chrono::milliseconds deadline{30000};
  /// Time between SIGTERM and SIGKILL for a program that ignores SIGTERM.
  std::chrono::milliseconds killGrace{3000};
  /// Largest file the program may write (RLIMIT_FSIZE).
  std::uint64_t maxOutputBytes = 64u << 20;
  /// Address space of each of its processes (RLIMIT_AS).
  std::uint64_t maxAddressSpace = 1u << 30;
  /// Descriptors open at once in each of its processes (RLIMIT_NOFILE).
  std::uint64_t maxOpenFiles = 256;
  /// Processes (and threads) of the run at once, where a pids cgroup can be
  /// made for it. For each of these limits, 0 is no limit of ours.
  std::uint64_t maxProcesses = 64;
  Confinement confinement;
};

/// The open files a program gets for `wanted` (0: no limit of ours): no
/// more than this process's hard limit, which no unprivileged process may
/// pass, so that asking for more would fail every start.
std::uint64_t OpenFilesAllowed(std::uint64_t wanted);

struct RunOutcome {
  enum class Kind {
    kExited,       ///< ended on its own; `code` is the exit status
    kSignaled,     ///< ended by a signal it did not ask for; `code` is the signal
    kTimedOut,     ///< passed the deadline and was killed
    kSpawnFailed,  ///< never started; `code` is the errno
    kStopped,      ///< killed, or never started, because the caller was stopped or its client left
  };
  Kind kind = Kind::kSpawnFailed;
  int code = 0;
  std::chrono::milliseconds elapsed{0};

  /// A short text for the log, e.g. "exit 0", "signal 11", "timed out".
  std::string Describe() const;
};

/// One process start: the file to execute, argv[0] included, and the
/// variables added to the clean environment. `programFile` is the gateway
/// program when argv[0] is a loader that runs it (Wine's); the program's
/// folder is what the run may read. Empty: argv[0] is the program.
struct Command {
  std::vector<std::string> argv;
  std::vector<std::string> environment;
  std::string programFile;
};

/// What ends a run early, besides its deadline: `stopFd` (when not -1)
/// becoming readable, for a caller that is itself being stopped (a
/// signalfd); the peer of the socket `hangupFd` (when not -1) hanging up,
/// for a caller whose client has gone away. When `readable` is set, it is
/// called instead whenever `hangupFd` is readable or hung up, and the run
/// stops when it answers true: for a connection that carries more than the
/// news of its end (a request to stop among other records). It must take
/// what is waiting, or the wait turns into a spin. Once it has answered
/// false for a peer that ended its sending side, it is called again only
/// when the peer hangs up altogether.
struct RunStop {
  int stopFd = -1;
  int hangupFd = -1;
  std::function<bool()> readable;
};

/// Starts `program` with argv [program, profile_path] in a clean environment
/// (PATH, and TZ when the server has one), in a process group of its own, with
/// its request directory `dir` as its working directory, standard input
/// and output on /dev/null and no other descriptor of the caller, every signal
/// at its default, confined as `limits` says (resource limits, no new
/// privileges, Landlock, the run-as user and a cgroup, all set up before
/// the program begins). Waits for it; past the deadline the whole group gets
/// SIGTERM, then SIGKILL after the grace time. On return the program has been
/// reaped and every process it started has been killed, so nothing the
/// program started outlives the request. Thread-safe; `limits.confinement`
/// must have been prepared with PrepareConfinement.
///
/// Once `stop` says so, the run is killed at once and the program reaped
/// without waiting; when it has said so before the start (a request that
/// waited for its turn), no program is started.
RunOutcome RunProgram(const std::string& program, const std::string& profile_path, RequestDir& dir,
                      const RunLimits& limits, const RunStop& stop = {});

/// RunProgram for any command, such as a program that starts through a
/// loader of its own.
RunOutcome RunCommand(const Command& command, RequestDir& dir, const RunLimits& limits,
                      const RunStop& stop = {});

}  // namespace host

#endif  // WEBCRAFT_HOST_PROCESS_RUNNER_H_
