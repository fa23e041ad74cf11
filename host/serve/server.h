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

#include "host/gateway/gateway_config.h"
#include "host/gateway/start_up.h"

struct MHD_Daemon;

namespace host {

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
  GatewayStartUp startUp_;
  MHD_Daemon* daemon_ = nullptr;
  uint16_t port_ = 0;
};

}  // namespace host

#endif  // WEBCRAFT_HOST_SERVER_H_
