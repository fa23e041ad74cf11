// The numeric listening addresses that webcraft-serve and webcraft-fcgi
// take: no name is looked up, so a flag can never wait on a resolver.
#ifndef WEBCRAFT_HOST_SOCKET_ADDRESS_H_
#define WEBCRAFT_HOST_SOCKET_ADDRESS_H_

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

namespace host {

/// `text`, a numeric IPv4 or IPv6 address (IPv6 also in brackets), with
/// `port` as a socket address, its length in `size`; nothing for any other
/// text.
std::optional<sockaddr_storage> NumericSocketAddress(std::string text, uint16_t port,
                                                     socklen_t& size);

}  // namespace host

#endif  // WEBCRAFT_HOST_SOCKET_ADDRESS_H_
