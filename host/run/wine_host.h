// Windows gateway programs run through Wine. The server keeps a Wine prefix
// of its own and keeps that prefix's wineserver and services running from
// its start to its stop, so that a request costs one program start under
// Wine and no request starts (or takes down) anything the prefix shares.
#ifndef WEBCRAFT_HOST_WINE_HOST_H_
#define WEBCRAFT_HOST_WINE_HOST_H_

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "host/run/confinement.h"
#include "host/run/process_runner.h"

namespace host {

/// True when `path` is a Windows (PE) executable: "MZ", and "PE\0\0" where
/// its DOS header points.
bool IsWindowsExecutable(const std::string& path);

class WineHost {
 public:
  /// Makes `prefix` (mode 0700, the programs' user's) when it holds no
  /// prefix yet, which takes Wine some seconds once, then starts its
  /// wineserver to stay and its services, as the user the programs run as
  /// (`confinement`, prepared). Answers the running host, or an error text.
  static std::variant<std::unique_ptr<WineHost>, std::string> Start(
      const std::string& prefix, const Confinement& confinement);
  /// Uses the prefix made beforehand at `prefix` (by webcraft-serve or
  /// wineboot, the programs' user's), for a caller that runs one program
  /// and ends: starts the prefix's server to stay when none is running,
  /// and never stops it. Answers the host, or an error text.
  static std::variant<std::unique_ptr<WineHost>, std::string> Attach(
      const std::string& prefix, const Confinement& confinement);
  /// Stops the prefix's wineserver, and with it every Wine process of the
  /// prefix, when this host started it.
  ~WineHost();
  WineHost(const WineHost&) = delete;
  WineHost& operator=(const WineHost&) = delete;

  /// The command that runs the Windows program `program` (a path of the
  /// server's) with `arguments` as its command line, in this prefix.
  Command CommandFor(const std::string& program, const std::string& arguments) const;

  /// `limits` widened for a program under Wine: Wine's own files and the
  /// prefix may be read, and Wine reserves more address space at its start
  /// than a native program may take.
  RunLimits LimitsFor(const RunLimits& limits) const;

 private:
  WineHost(std::string prefix, std::string loader, std::string server, const Confinement& user);
  std::string RunTool(const std::vector<std::string>& argv, std::chrono::milliseconds deadline) const;

  std::string prefix_;
  std::string loader_;  ///< Wine's program loader
  std::string server_;  ///< the wineserver of the same installation
  bool started_ = false;  ///< the wineserver is this host's to stop
  bool changeUser_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::vector<std::string> environment_;
};

}  // namespace host

#endif  // WEBCRAFT_HOST_WINE_HOST_H_
