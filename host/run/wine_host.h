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

/// The running processes of `owner` that name `prefix` as their Wine prefix
/// in their environment: its wineserver, its services and any program still
/// running in it, as Wine starts them all so.
std::vector<pid_t> ProcessesOfPrefix(const std::string& prefix, uid_t owner);

class WineHost {
 public:
  /// Makes `prefix` (mode 0700, the programs' user's) when it holds no
  /// prefix yet, which takes Wine some seconds once, then starts its
  /// wineserver to stay and its services, as the user the programs run as
  /// (`confinement`, prepared). Answers the running host, or an error text.
  static std::variant<std::unique_ptr<WineHost>, std::string> Start(const std::string& prefix,
                                                                    const Confinement& confinement);
  /// Uses the prefix made beforehand at `prefix` (by webcraft-serve or
  /// wineboot, the programs' user's), for a caller that runs one program
  /// and ends: starts the prefix's server to stay when none is running,
  /// and never stops it. Answers the host, or an error text.
  static std::variant<std::unique_ptr<WineHost>, std::string> Attach(
      const std::string& prefix, const Confinement& confinement);
  /// Ends every Wine process of the prefix, its wineserver last (which
  /// keeps the registry), when this host started it: within 2 seconds.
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

  /// Whether the prefix's wineserver runs, for a Windows program to start
  /// now. When the one this host started has gone, the first caller has a
  /// new one started with the prefix's services (on a thread of its own,
  /// at most once in a few seconds) and every caller waits for it, for at
  /// most `wait`. Safe to call from many threads at once.
  bool AwaitServer(std::chrono::milliseconds wait) const;

 private:
  struct Keeper;

  WineHost(std::string prefix, std::string loader, std::string server, const Confinement& user);
  std::string RunTool(const std::vector<std::string>& argv,
                      std::chrono::milliseconds deadline) const;
  std::string StartServer() const;
  void EndPrefix() const;
  std::vector<pid_t> OwnProcesses() const;
  std::vector<pid_t> ServersOf(const std::vector<pid_t>& processes) const;

  std::string prefix_;
  std::string loader_;  ///< Wine's program loader
  std::string server_;  ///< the wineserver of the same installation
  bool changeUser_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::vector<std::string> environment_;
  std::unique_ptr<Keeper> keeper_;  ///< only for a host that started the wineserver
};

}  // namespace host

#endif  // WEBCRAFT_HOST_WINE_HOST_H_
