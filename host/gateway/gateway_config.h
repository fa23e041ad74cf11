// Everything one front end is told by its flags or its environment: the
// programs it may run, how they run and the limits on what a client can tie
// up. Filled from the settings table (settings.h); a front end reads only
// the parts that apply to it.
#ifndef WEBCRAFT_HOST_GATEWAY_CONFIG_H_
#define WEBCRAFT_HOST_GATEWAY_CONFIG_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "host/gateway/gateway_run.h"

namespace host {

/// The front ends, each a translation of one wire protocol to a request.
enum class FrontEnd { kServe, kFcgi, kCgi };

/// "webcraft-serve", "webcraft-fcgi" or "webcraft-cgi": the program's name
/// in its messages, and the name of its folder in the temp root.
const char* FrontEndName(FrontEnd front_end);

struct SlowClientLimits {
  /// Time from a connection's start (or the end of its previous request, plus
  /// the keep-alive idle time) to the end of the request's header block.
  std::chrono::milliseconds headerDeadline{10000};
  /// Body bytes per second a client must keep up, after the grace time.
  uint64_t minBodyBytesPerSecond = 1024;
  std::chrono::milliseconds bodyGrace{5000};
  /// Response bytes per second a client must take on average; the whole
  /// response must be handed to the system within the grace time plus its
  /// size at this rate.
  uint64_t minSendBytesPerSecond = 1024;
  std::chrono::milliseconds sendGrace{10000};
  /// Extra time allowed between requests on a kept-alive connection.
  std::chrono::milliseconds keepAliveIdle{15000};
};

struct ServerLimits {
  uint64_t maxBodyBytes = kDefaultMaxBodyBytes;  ///< larger bodies: 413
  /// All bodies in content files at once, received or waiting for their
  /// program; past it 503.
  uint64_t maxBodyDisk = 256u << 20;
  std::size_t maxHeaderBytes = 16384;   ///< all header lines together: 431
  std::size_t maxHeaderCount = 100;     ///< more header lines: 431
  std::size_t maxRequestTarget = 8192;  ///< longer request targets: 414
  unsigned maxConnections = 256;        ///< further connections wait in the backlog
  /// From one client address; further ones are closed at once, so that one
  /// client cannot take every connection. 0: no limit of its own. Half of
  /// all by default: a reverse proxy or a load test, whose connections all
  /// come from one address, is not cut off at a few dozen.
  unsigned maxConnectionsPerIp = 128;
  SlowClientLimits slow;
  std::optional<std::size_t> runningCap;  ///< programs at once; unset: three per core
  std::optional<std::size_t> queueCap;    ///< requests waiting; unset: 4 times the cap, at least 64
};

struct ServerConfig {
  std::string listenAddress = "127.0.0.1";  ///< IPv4 or IPv6 address, or a host name
  uint16_t port = 8080;                     ///< 0: any free port, see Server::port()
  /// webcraft-fcgi's: "unix:PATH" or "ADDRESS:PORT"; empty, the socket
  /// systemd passes.
  std::string listenSocket;
  /// The group and mode given to the unix socket of listenSocket, so that
  /// the web server's user may connect; empty, and unset: as made.
  std::string socketGroup;
  std::optional<unsigned> socketMode;
  std::string documentRoot;              ///< absolute
  std::string serverName = "localhost";  ///< as the programs are told
  std::set<std::string> programs;        ///< the allow-list of program names
  /// The Wine prefix for Windows programs, made when missing and kept.
  /// Empty: /var/tmp/webcraft-wine-UID.
  std::string winePrefix;
  std::string accessLogPath;  ///< empty: the log goes to standard error
  /// Its tempRoot is where the start-up makes (or takes up again) the front
  /// end's own folder, FrontEndTempDir, which the requests then use.
  GatewayRunConfig gateway;
  /// Who chose gateway.tempRoot, for the messages about it: "--temp-root",
  /// "TMPDIR", or empty for the default.
  std::string tempRootChosenBy;
  ServerLimits limits;
};

}  // namespace host

#endif  // WEBCRAFT_HOST_GATEWAY_CONFIG_H_
