// One program request from start to end: its private directory, the files
// the program reads, its turn among the running programs, the run itself and
// the reading of what it wrote. Knows nothing of sockets.
#ifndef WEBCRAFT_HOST_GATEWAY_RUN_H_
#define WEBCRAFT_HOST_GATEWAY_RUN_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "host/gateway/admission.h"
#include "host/gateway/body_intake.h"
#include "host/gateway/program_route.h"
#include "host/gateway/reply.h"
#include "host/run/process_runner.h"
#include "host/run/program_files.h"
#include "host/run/request_dir.h"
#include "host/run/wine_host.h"
#include "host/translate/content_file.h"
#include "host/translate/http_exchange.h"
#include "host/translate/profile_writer.h"

namespace host {

struct GatewayRunConfig {
  std::string programDir;  ///< holds the program files, named as on the allow-list
  /// The allow-list's programs as found in programDir; a name missing here
  /// is run as programDir/NAME, natively.
  std::map<std::string, ProgramFile> programFiles;
  /// Runs the Windows programs; none: they cannot be run.
  const WineHost* wine = nullptr;
  std::string tempRoot;  ///< prepared with PrepareTempRoot
  GatewaySettings settings;
  RunLimits limits;
  /// Longest time a request waits for a free place among the running programs.
  std::chrono::milliseconds queueWait{10000};
};

/// Makes ready to run programs from the server's temp directory
/// `config.tempRoot`: prepares the confinement, lets the programs' user
/// reach its request directories and raises the soft limit of open
/// descriptors to the hard one, for the requests in flight. Answers an error text, or "" (with a
/// warning for the log, when the kernel cannot confine the programs).
std::string PrepareGatewayRun(GatewayRunConfig& config, std::string& warning);

/// Finds the programs of `names` in `config.programDir` and, when one is a
/// Windows program, starts Wine for them in `winePrefix` (empty: one in
/// /var/tmp), kept in `wine`, which must outlive every run. Call it after
/// PrepareGatewayRun. Answers an error text, or "".
std::string PreparePrograms(GatewayRunConfig& config, const std::set<std::string>& names,
                            std::string winePrefix, std::unique_ptr<WineHost>& wine);

/// Answers `request`, whose body is in `intake`, with the program of
/// `route`. Every failure becomes an error reply (500 for the server's own,
/// 502 for a program's fault, 503 when no place is free, 504 past the
/// deadline); a program that failed is named with its exit status or
/// signal in the reply's note. The reply needs nothing of the request's
/// directory any more (its file is open), so the caller may remove it, with
/// `intake`, once the reply is sent, where that costs the client no wait.
/// Once `stop` says so, the program is stopped at once: for a caller whose
/// client has given the request up. Without an `admission` (a caller that
/// runs one program and ends) the program starts at once.
Reply RunGatewayRequest(const HttpRequest& request, const ProgramRoute& route,
                        RequestIntake& intake, const GatewayRunConfig& config, Admission* admission,
                        const RunStop& stop = {});

}  // namespace host

#endif  // WEBCRAFT_HOST_GATEWAY_RUN_H_
