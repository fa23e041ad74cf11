// The listening addresses that webcraft-serve and webcraft-fcgi take, and
// their listening sockets. A host name is looked up once, at start.
#ifndef WEBCRAFT_HOST_SOCKET_ADDRESS_H_
#define WEBCRAFT_HOST_SOCKET_ADDRESS_H_

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace host {

/// `host`, a numeric IPv4 or IPv6 address (IPv6 also in brackets) or a host
/// name, with `port` as a socket address, its length in `size`; for a name,
/// its first IPv4 address, else its first. Nothing, and `error` set, for a
/// name that is not found.
std::optional<sockaddr_storage> SocketAddressOf(std::string host, uint16_t port, socklen_t& size,
                                                std::string& error);

/// A socket bound to `address` and listening, TCP ones with SO_REUSEADDR.
/// `before_listening` runs once it is bound, while no connection can be
/// made yet; its error text fails the socket. Answers -1 and sets `error`
/// to what went wrong.
int ListeningSocket(const sockaddr* address, socklen_t size, std::string& error,
                    const std::function<std::string()>& before_listening = {});

}  // namespace host

#endif  // WEBCRAFT_HOST_SOCKET_ADDRESS_H_
