#include "host/fastcgi/fcgi_responder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/fastcgi/fcgi_connection.h"
#include "host/gateway/socket_address.h"
#include "host/gateway/start_up.h"

namespace host::fastcgi {
namespace {

// A thread waiting this long for a connection ends, unless it is the
// last one waiting: a burst's threads do not stay for ever.
constexpr auto kIdleThreadLife = std::chrono::seconds(10);

constexpr int kStopped = -1;
constexpr int kIdleTooLong = -2;

// The waiting threads share one epoll set, so that the process holds no
// descriptor per thread (each one costs every program start a copy and a
// close). The listening socket is in it once-only: the one thread woken
// for a connection takes it and only then lets the set report the next,
// so that a connection wakes one thread, not all. The stop is reported to
// every thread.
int WatchForConnections(int listen_fd, int stop_fd) {
  const int poller = epoll_create1(EPOLL_CLOEXEC);
  epoll_event listen{EPOLLIN | EPOLLONESHOT, {}};
  listen.data.fd = listen_fd;
  epoll_event stop{EPOLLIN, {}};
  stop.data.fd = stop_fd;
  if (poller >= 0 && (epoll_ctl(poller, EPOLL_CTL_ADD, listen_fd, &listen) != 0 ||
                      epoll_ctl(poller, EPOLL_CTL_ADD, stop_fd, &stop) != 0)) {
    close(poller);
    return -1;
  }
  return poller;
}

void WatchForTheNextConnection(const Shared& shared) {
  epoll_event listen{EPOLLIN | EPOLLONESHOT, {}};
  listen.data.fd = shared.listenFd;
  epoll_ctl(shared.poller, EPOLL_CTL_MOD, shared.listenFd, &listen);
}

// Waits for a connection of the listening socket and takes it; answers
// kStopped once the responder stops and kIdleTooLong after a while without
// one.
int NextConnection(const Shared& shared) {
  const int idle_ms = static_cast<int>(std::chrono::milliseconds(kIdleThreadLife).count());
  for (;;) {
    epoll_event event;
    const int n = epoll_wait(shared.poller, &event, 1, idle_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return kIdleTooLong;
    if (n < 0 || event.data.fd == shared.stopFd) return kStopped;
    const int fd = accept4(shared.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    const int error = errno;
    WatchForTheNextConnection(shared);
    if (fd >= 0) return fd;
    // Out of descriptors: give the connections in flight time to end
    // rather than spin on the one waiting.
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void AcceptAndServe(Shared& shared);

// Called with the lock held by a thread that has just taken a connection:
// when none is left waiting for the next one, another is started, within
// the limit; past it, connections wait in the backlog.
bool NeedsAnotherAcceptor(Shared& shared) {
  if (shared.accepting > 0 || shared.threads >= shared.threadCap || shared.stopping) return false;
  ++shared.threads;
  ++shared.accepting;
  return true;
}

void StartAcceptor(Shared& shared) { std::thread(AcceptAndServe, std::ref(shared)).detach(); }

// Each thread takes its own connections and serves them one after
// another, so that no connection is handed from thread to thread. A thread
// left waiting long with others waiting too ends; the last one stays.
void AcceptAndServe(Shared& shared) {
  std::unique_lock lock(shared.mutex);
  while (!shared.stopping) {
    lock.unlock();
    const int fd = NextConnection(shared);
    lock.lock();
    if (fd == kStopped || (fd == kIdleTooLong && shared.accepting > 1)) break;
    if (fd == kIdleTooLong) continue;
    --shared.accepting;
    const bool another = NeedsAnotherAcceptor(shared);
    lock.unlock();
    if (another) StartAcceptor(shared);
    ServeConnection(fd, shared);
    lock.lock();
    ++shared.accepting;
  }
  --shared.accepting;
  --shared.threads;
  shared.ended.notify_all();
}

void WaitForStop(int stop_fd) {
  pollfd stop{stop_fd, POLLIN, 0};
  while (poll(&stop, 1, -1) < 0 && errno == EINTR) {
  }
}

// A TCP socket of its own takes no new connection from here on, while
// those the kernel is still making come through: a filter drops every SYN
// that opens one. A web server that connects now sends its SYN again, finds
// the port closed and turns to another backend with its request unsent,
// where a connection made just before the socket closed would be reset
// with its request sent, which nginx never sends again when it is a POST.
// False where there is no such filter (a unix socket).
bool RefuseNewConnections(int listen_fd) {
  sockaddr_storage storage{};
  socklen_t size = sizeof storage;
  if (getsockname(listen_fd, reinterpret_cast<sockaddr*>(&storage), &size) != 0 ||
      (storage.ss_family != AF_INET && storage.ss_family != AF_INET6))
    return false;
  // The filter sees the segment from its TCP header: the flags at byte 13.
  constexpr uint32_t kSyn = 0x02, kAck = 0x10;
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 13),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kSyn | kAck),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSyn, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0),
      BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
  };
  const sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return setsockopt(listen_fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

// Long enough for a connection whose SYN came before the filter to be
// made: its last step takes one round trip.
constexpr int kHandshakeGraceMs = 100;

// Connections the kernel has already taken on are served rather than cut
// off, so that a server sending to a stopping backend gets its answers; a
// socket that refuses new ones is watched for those still being made until
// none has come for the grace. Called once no thread waits on the
// listening socket any more.
void ServeWhatIsWaiting(Shared& shared, bool refusing) {
  for (;;) {
    for (int fd; (fd = accept4(shared.listenFd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      {
        std::lock_guard lock(shared.mutex);
        ++shared.threads;
      }
      std::thread([fd, &shared] {
        ServeConnection(fd, shared);
        std::lock_guard lock(shared.mutex);
        --shared.threads;
        shared.ended.notify_all();
      }).detach();
    }
    pollfd more{shared.listenFd, POLLIN, 0};
    if (!refusing || poll(&more, 1, kHandshakeGraceMs) <= 0) return;
  }
}

// Made before the socket listens, so that no connection meets it with the
// mode that the umask left.
std::string GrantAccess(const std::string& path, const SocketAccess& access) {
  if (!access.group.empty()) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    getgrnam_r(access.group.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (!found) return "--socket-group: no such group: " + access.group;
    if (chown(path.c_str(), static_cast<uid_t>(-1), found->gr_gid) != 0)
      return "--socket-group " + access.group + ": " + std::strerror(errno);
  }
  if (access.mode && chmod(path.c_str(), *access.mode) != 0)
    return "--socket-mode: " + std::string(std::strerror(errno));
  return "";
}

// Serves until `stop_fd` says so, then finishes what is in flight and what
// waits on the socket.
void ServeUntilStopped(ServerConfig config, int listen_fd, int stop_fd, int poller,
                       Listener listener) {
  Shared shared(std::move(config), listen_fd, stop_fd, poller);
  std::unique_lock lock(shared.mutex);
  ++shared.threads;
  ++shared.accepting;
  StartAcceptor(shared);
  lock.unlock();
  WaitForStop(stop_fd);
  lock.lock();
  shared.stopping = true;
  shared.ended.wait(lock, [&] { return shared.accepting == 0; });
  lock.unlock();
  // A socket that systemd holds stays open for the next start, and keeps
  // what comes meanwhile for it.
  ServeWhatIsWaiting(shared, listener == Listener::kOwn && RefuseNewConnections(listen_fd));
  close(poller);
  close(listen_fd);
  lock.lock();
  shared.ended.wait(lock, [&] { return shared.threads == 0; });
}

}  // namespace

int Listen(const std::string& where, std::string& error, const SocketAccess& access) {
  if (where.rfind("unix:", 0) == 0) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = where.substr(5);
    if (path.empty() || path.size() >= sizeof address.sun_path) {
      error = "not a socket path: " + path;
      return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) unlink(path.c_str());
    const int fd = ListeningSocket(reinterpret_cast<sockaddr*>(&address), sizeof address, error,
                                   [&] { return GrantAccess(path, access); });
    if (fd < 0) error = "cannot listen on " + where + ": " + error;
    return fd;
  }
  const std::size_t colon = where.rfind(':');
  unsigned long port = 0;
  char* end = nullptr;
  if (colon != std::string::npos) port = std::strtoul(where.c_str() + colon + 1, &end, 10);
  if (colon == std::string::npos || end == where.c_str() + colon + 1 || *end != '\0' ||
      port > 65535) {
    error = "--listen wants unix:PATH or ADDRESS:PORT, not " + where;
    return -1;
  }
  socklen_t size = 0;
  auto address = SocketAddressOf(where.substr(0, colon), static_cast<uint16_t>(port), size, error);
  if (!address) {
    error = "--listen: " + error;
    return -1;
  }
  const int fd = ListeningSocket(reinterpret_cast<sockaddr*>(&*address), size, error);
  if (fd < 0) error = "cannot listen on " + where + ": " + error;
  return fd;
}

std::string ListeningOn(int listen_fd) {
  sockaddr_storage storage{};
  socklen_t size = sizeof storage;
  if (getsockname(listen_fd, reinterpret_cast<sockaddr*>(&storage), &size) != 0) return "?";
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_UNIX)
    return std::string("unix:") + reinterpret_cast<sockaddr_un*>(&storage)->sun_path;
  if (storage.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  char where[INET6_ADDRSTRLEN + 16];
  std::snprintf(where, sizeof where, "[%s]:%u", text, ntohs(v6->sin6_port));
  return where;
}

std::string Serve(int listen_fd, int stop_fd, ServerConfig config, Listener listener) {
  GatewayStartUp startUp;
  if (std::string error = startUp.Start(FrontEnd::kFcgi, config); !error.empty()) return error;
  // Taking a connection never blocks: one that was reset before it was
  // taken leaves nothing to take, and the waiting is epoll's.
  fcntl(listen_fd, F_SETFL, fcntl(listen_fd, F_GETFL) | O_NONBLOCK);
  const int poller = WatchForConnections(listen_fd, stop_fd);
  if (poller < 0) return std::string("cannot wait for connections: ") + std::strerror(errno);
  std::fprintf(stderr, "webcraft-fcgi: listening on %s\n", ListeningOn(listen_fd).c_str());
  std::fflush(stderr);
  ServeUntilStopped(std::move(config), listen_fd, stop_fd, poller, listener);
  // The kept request directories are gone with the requests' pool: the
  // folder goes too.
  startUp.Stop();
  return "";
}

}  // namespace host::fastcgi
