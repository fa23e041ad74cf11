// webcraft-fcgi's serving side: a long-running FastCGI responder that web
// servers (nginx, Apache's mod_proxy_fcgi, lighttpd's mod_fastcgi) send
// program requests to. Threads, as many as the connection limit allows,
// each take their own connections from the listening socket and serve them
// one after another, watching the connection while its program runs; the
// programs themselves take their turn through the same admission as
// webcraft-serve's, with its 503 when none is free.
#ifndef WEBCRAFT_HOST_FASTCGI_RESPONDER_H_
#define WEBCRAFT_HOST_FASTCGI_RESPONDER_H_

#include <optional>
#include <string>

#include "host/gateway/gateway_config.h"

namespace host::fastcgi {

/// Whose the listening socket is: this process's alone, or also systemd's,
/// which keeps it open for the next start.
enum class Listener { kOwn, kHeldBySystemd };

/// Serves the connections that come in on `listen_fd` with the programs of
/// `config` (its allow-list, gateway settings and limits; the listen
/// address is the caller's). Prepares the temp root first, answering its
/// error without serving, then logs where it listens. Once `stop_fd` becomes readable it stops
/// taking connections (an own TCP socket refuses new ones first, and serves those the kernel was
/// still making), finishes the requests in flight (within the program deadline), closes `listen_fd`
/// and answers the empty text.
std::string Serve(int listen_fd, int stop_fd, ServerConfig config, Listener listener);

/// Who may connect to a unix socket: its group and mode, each left as made
/// when empty or unset.
struct SocketAccess {
  std::string group;
  std::optional<unsigned> mode;
};

/// A listening socket for "unix:PATH" (a leftover socket there is
/// replaced), made over to `access`, or "ADDRESS:PORT" (a host name, or a
/// numeric address; port 0: any free one). Answers -1 and sets `error`.
int Listen(const std::string& where, std::string& error, const SocketAccess& access = {});

/// Where `listen_fd` listens, as Listen takes it: "127.0.0.1:9000".
std::string ListeningOn(int listen_fd);

}  // namespace host::fastcgi

#endif  // WEBCRAFT_HOST_FASTCGI_RESPONDER_H_
