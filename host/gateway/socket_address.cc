#include "host/gateway/socket_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {
namespace {

std::optional<sockaddr_storage> NumericSocketAddress(const std::string& text, uint16_t port,
                                                     socklen_t& size) {
  sockaddr_storage storage{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    size = sizeof *v4;
    return storage;
  }
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    size = sizeof *v6;
    return storage;
  }
  return std::nullopt;
}

}  // namespace

std::optional<sockaddr_storage> SocketAddressOf(std::string host, uint16_t port, socklen_t& size,
                                                std::string& error) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (auto numeric = NumericSocketAddress(host, port, size)) return numeric;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int failure = getaddrinfo(host.c_str(), nullptr, &hints, &found); failure != 0) {
    error = "cannot find the address of " + host + ": " + gai_strerror(failure);
    return std::nullopt;
  }
  // An IPv4 address where the name has one: "localhost" then means the
  // 127.0.0.1 that the default address and most clients use.
  const addrinfo* chosen = found;
  for (const addrinfo* each = found; each; each = each->ai_next)
    if (each->ai_family == AF_INET) {
      chosen = each;
      break;
    }
  sockaddr_storage storage{};
  std::memcpy(&storage, chosen->ai_addr, chosen->ai_addrlen);
  size = chosen->ai_addrlen;
  freeaddrinfo(found);
  const uint16_t net_port = htons(port);
  if (storage.ss_family == AF_INET)
    reinterpret_cast<sockaddr_in*>(&storage)->sin_port = net_port;
  else
    reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = net_port;
  return storage;
}

int ListeningSocket(const sockaddr* address, socklen_t size, std::string& error,
                    const std::function<std::string()>& before_listening) {
  const int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd >= 0 && address->sa_family != AF_UNIX)
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (fd < 0 || bind(fd, address, size) != 0) {
    error = std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  std::string refusal = before_listening ? before_listening() : "";
  if (refusal.empty() && listen(fd, 511) != 0) refusal = std::strerror(errno);
  if (!refusal.empty()) {
    error = refusal;
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace host
