// webcraft-serve's HTTP side: accepts connections on libmicrohttpd, answers
// documents from the document root and hands program requests to the
// gateway run, under explicit limits on every resource a client can tie up.
#ifndef WEBCRAFT_HOST_SERVER_H_
#define WEBCRAFT_HOST_SERVER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "host/serve/gateway_run.h"
#include "host/serve/slow_client_guard.h"

struct MHD_Daemon;

namespace host {

struct ServerLimits {
  uint64_t maxBodyBytes = 16u << 20;   ///< larger bodies: 413
  /// All bodies in content files at once, received or waiting for their
  /// program; past it 503.
  uint64_t maxBodyDisk = 256u << 20;
  std::size_t maxHeaderBytes = 16384;  ///< all header lines together: 431
  std::size_t maxHeaderCount = 100;    ///< more header lines: 431
  std::size_t maxRequestTarget = 8192; ///< longer request targets: 414
  unsigned maxConnections = 256;       ///< further connections wait in the backlog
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
  std::string listenAddress = "127.0.0.1";  ///< numeric IPv4 or IPv6 address
  uint16_t port = 8080;                     ///< 0: any free port, see Server::port()
  std::string documentRoot;                 ///< absolute
  std::string serverName = "localhost";     ///< as the programs are told
  std::set<std::string> programs;           ///< the allow-list of program names
  /// The Wine prefix for Windows programs, made when missing and kept.
  /// Empty: /var/tmp/webcraft-wine-UID.
  std::string winePrefix;
  std::string accessLogPath;                ///< empty: the log goes to standard error
  /// Its tempRoot is where Start makes (or takes up again) the server's own
  /// directory, ServerTempDir, which the requests then use.
  GatewayRunConfig gateway;
  ServerLimits limits;
};

class Server {
 public:
  explicit Server(ServerConfig config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Prepares the server's directory under the temp root (sweeping what a
  /// crashed server left there) and starts
  /// listening. Answers an error text, or the empty text once requests are
  /// being accepted.
  std::string Start();
  /// The port actually bound: the configured one, or the one chosen for 0.
  uint16_t port() const { return port_; }
  /// Opens the access log file anew (after logrotate moved it); answers an
  /// error text, or the empty text.
  std::string ReopenAccessLog();
  /// Stops accepting, waits for the requests in progress to end and removes
  /// the server's directory when it is empty.
  void Stop();

  /// Only for the server's own callbacks.
  struct Internals;

 private:
  ServerConfig config_;
  std::unique_ptr<Internals> internals_;
  std::unique_ptr<WineHost> wine_;  ///< only while a Windows program is served
  MHD_Daemon* daemon_ = nullptr;
  int root_lock_ = -1;  ///< holds the temp root for this server
  uint16_t port_ = 0;
};

}  // namespace host

#endif  // WEBCRAFT_HOST_SERVER_H_
