// One program request from start to end: its private directory, the files
// the program reads, its turn among the running programs, the run itself and
// the reading of what it wrote. Knows nothing of sockets.
#ifndef WEBCRAFT_HOST_GATEWAY_RUN_H_
#define WEBCRAFT_HOST_GATEWAY_RUN_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "host/run/process_runner.h"
#include "host/serve/admission.h"
#include "host/serve/program_route.h"
#include "host/serve/reply.h"
#include "host/translate/http_exchange.h"
#include "host/translate/profile_writer.h"

namespace host {

struct GatewayRunConfig {
  std::string programDir;  ///< holds the program files, named as on the allow-list
  std::string tempRoot;    ///< prepared with PrepareTempRoot
  GatewaySettings settings;
  RunLimits limits;
  /// Longest time a request waits for a free place among the running programs.
  std::chrono::milliseconds queueWait{10000};
};

/// Makes ready to run programs from the server's temp directory
/// `config.tempRoot`: prepares the confinement and lets the programs' user
/// reach its request directories. Answers an error text, or "" (with a
/// warning for the log, when the kernel cannot confine the programs).
std::string PrepareGatewayRun(GatewayRunConfig& config, std::string& warning);

/// Answers `request` with the program of `route`. Every failure becomes an
/// error reply (500 for the server's own, 502 for a program's fault, 503 when
/// no place is free, 504 past the deadline) and the request's directory is
/// gone when this returns, on every path; a program that failed is named
/// with its exit status or signal in the reply's note. Once the peer of the
/// socket `client_fd` (when not -1) hangs up, the program is stopped.
Reply RunGatewayRequest(const HttpRequest& request, const ProgramRoute& route,
                        const GatewayRunConfig& config, Admission& admission,
                        int client_fd = -1);

}  // namespace host

#endif  // WEBCRAFT_HOST_GATEWAY_RUN_H_
