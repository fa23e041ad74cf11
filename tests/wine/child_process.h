// Starts a program the way a web server starts a gateway program: in the
// request's directory, with no standard input, and waits for it.
#ifndef WEBCRAFT_TESTS_WINE_CHILD_PROCESS_H_
#define WEBCRAFT_TESTS_WINE_CHILD_PROCESS_H_

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace parity {

/// How one run ended.
struct ChildExit {
  bool finished = false;  ///< false when it was killed at the deadline
  int status = -1;        ///< the exit status; -1 when killed by a signal
};

/// Runs `argv` (argv[0] is the program's path) in `dir`, standard input from
/// /dev/null, standard output and error into `log`. `environment` changes
/// the caller's environment: a name mapped to the empty text is removed.
/// Kills the child when it runs past `deadline`. Throws std::runtime_error
/// when it cannot be started.
ChildExit RunChild(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                   const std::filesystem::path& log,
                   const std::map<std::string, std::string>& environment,
                   std::chrono::seconds deadline);

}  // namespace parity

#endif  // WEBCRAFT_TESTS_WINE_CHILD_PROCESS_H_
