#include "host/fastcgi/fcgi_responder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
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
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "host/adapter/cgi_adapter.h"
#include "host/fastcgi/fcgi_protocol.h"
#include "host/run/request_dir.h"
#include "host/serve/program_route.h"
#include "host/serve/socket_address.h"

namespace host::fastcgi {
namespace {

using Clock = std::chrono::steady_clock;

// The server's own variables come with the request's headers, so the
// parameters may take this much more than the header limit.
constexpr std::size_t kParamsBeyondHeaders = 48 * 1024;

// Connection threads are kept for the next connection once theirs ends,
// since most servers open one connection per request.
constexpr auto kIdleThreadLife = std::chrono::seconds(10);

struct Shared {
  Shared(ServerConfig config, std::size_t running_cap, std::size_t queue_cap, int stop_fd)
      : config(std::move(config)), admission(running_cap, queue_cap), stopFd(stop_fd) {}

  const ServerConfig config;
  Admission admission;
  const int stopFd;
  std::mutex mutex;
  std::condition_variable ended;
  std::condition_variable handed;
  std::deque<int> waiting;  // accepted, for an idle thread to take
  unsigned connections = 0;
  unsigned threads = 0;
  unsigned idle = 0;
  bool stopping = false;
};

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The settings the web server sent and those of the command line: a
// setting given on the command line wins.
GatewaySettings MergedSettings(GatewaySettings flags, const GatewaySettings& server) {
  flags.serverSoftware = server.serverSoftware;
  if (flags.serverAdmin.empty()) flags.serverAdmin = server.serverAdmin;
  if (flags.documentRoot.empty()) flags.documentRoot = server.documentRoot;
  flags.debugMode = flags.debugMode || server.debugMode;
  return flags;
}

void WriteAccessLog(const CgiEnvironment& variables, int status, uint64_t bytes,
                    Clock::time_point start, const std::string& note) {
  auto variable = [&](const char* name) {
    auto found = variables.find(name);
    return found == variables.end() || found->second.empty() ? std::string("-") : found->second;
  };
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::string line = "webcraft-fcgi: " + variable("REMOTE_ADDR") + " \"" +
                     variable("REQUEST_METHOD") + " " + variable("REQUEST_URI") + "\" " +
                     std::to_string(status) + " " + std::to_string(bytes) + " " +
                     std::to_string(ms.count()) + "ms";
  if (!note.empty()) line += " " + note;
  line += "\n";
  std::fputs(line.c_str(), stderr);
}

// One connection from the web server, which carries one request at a time
// and, when the server asks to keep it, one after another.
class ConnectionServer {
 public:
  ConnectionServer(int fd, Shared& shared)
      : fd_(fd),
        shared_(shared),
        gatherer_(RequestLimits{shared.config.limits.maxHeaderBytes + kParamsBeyondHeaders,
                                shared.config.limits.maxBodyBytes}) {}

  void Run() {
    for (;;) {
      while (auto record = reader_.Next()) {
        if (!Take(*record)) return;
      }
      if (reader_.failed() || !Receive()) return;
    }
  }

 private:
  // Answers false once the connection is to be closed.
  bool Take(const Record& record) {
    std::string reply;
    const RequestGatherer::Event event = gatherer_.Take(record, reply);
    if (!reply.empty() && !SendAll(fd_, reply)) return false;
    switch (event) {
      case RequestGatherer::Event::kNone:
        return true;
      case RequestGatherer::Event::kMalformed:
        return false;
      case RequestGatherer::Event::kAborted: {
        const uint16_t id = gatherer_.request().id;
        gatherer_.Reset();
        return SendAll(fd_, EncodeEndRequest(id, 0, kRequestComplete));
      }
      case RequestGatherer::Event::kReady: {
        const bool keep = Answer() && gatherer_.request().keepConnection;
        gatherer_.Reset();
        answered_ = true;
        return keep;
      }
    }
    return false;
  }

  // Waits for more bytes, within the idle time. A server's connection that
  // has been answered and has begun nothing new is let go once the
  // responder stops; one that has not been answered yet is served first.
  bool Receive() {
    const bool let_go = answered_ && !gatherer_.busy();
    pollfd wait[2] = {{fd_, POLLIN, 0}, {let_go ? shared_.stopFd : -1, POLLIN, 0}};
    const auto idle = shared_.config.limits.slow.keepAliveIdle;
    if (poll(wait, 2, static_cast<int>(idle.count())) <= 0 || (wait[1].revents & POLLIN)) return false;
    return FeedReader();
  }

  // Reads what the connection has into the record reader; answers false
  // once it has ended or failed.
  bool FeedReader() {
    char block[65536];
    ssize_t n;
    do {
      n = read(fd_, block, sizeof block);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    reader_.Feed(std::string_view(block, static_cast<std::size_t>(n)));
    return true;
  }

  Reply ReplyFor(IncomingRequest& incoming, const CgiEnvironment& variables, bool& gaveUp) {
    auto invocation = InvocationFromEnvironment(variables);
    if (auto* error = std::get_if<HttpError>(&invocation)) return Reply::Error(*error);
    if (incoming.refusal == 413) return Reply::Error({413, "The request body is too large."});
    if (incoming.refusal != 0)
      return Reply::Error({incoming.refusal, "The request's header fields are too large."});
    CgiInvocation& call = std::get<CgiInvocation>(invocation);
    // The program comes from the allow-list, by the name in the path the
    // server was given; the server's file name for it is never used.
    const RouteMatch match =
        MatchRoute(call.target.executablePath + call.target.logicalPath, shared_.config.programs);
    if (match.kind != RouteKind::kProgram) return Reply::Error({404, "There is no such program."});
    auto intake = RequestIntake::Open(shared_.config.gateway.tempRoot);
    if (auto* error = std::get_if<HttpError>(&intake)) return Reply::Error(*error);
    RequestIntake& received = std::get<RequestIntake>(intake);
    if (!received.content.Append(incoming.body))
      return Reply::Error({503, "The request body could not be stored."});
    std::string().swap(incoming.body);
    GatewayRunConfig gateway = shared_.config.gateway;
    gateway.settings = MergedSettings(gateway.settings, call.settings);
    // While the program runs, this thread watches the connection too: an
    // abort, a closed connection or a broken stream stops the program, and
    // what else comes in is answered as it would be between requests.
    gaveUp = false;
    RunStop stop{-1, fd_, [this, &gaveUp] { return gaveUp = ReadDuringRun(); }};
    return RunGatewayRequest(call.request, match.program, received, gateway,
                             shared_.admission, stop);
  }

  // Takes what came in on the connection while a program runs; answers
  // true once the server has given the request up.
  bool ReadDuringRun() {
    if (!FeedReader()) return closed_ = true;
    while (auto record = reader_.Next()) {
      std::string reply;
      const auto event = gatherer_.Take(*record, reply);
      if (!reply.empty() && !SendAll(fd_, reply)) return closed_ = true;
      if (event == RequestGatherer::Event::kAborted) return true;
      if (event == RequestGatherer::Event::kMalformed) return closed_ = true;
    }
    if (reader_.failed()) return closed_ = true;
    return false;
  }

  // Answers false when the connection is not to be kept.
  bool Answer() {
    const auto start = Clock::now();
    IncomingRequest& incoming = gatherer_.request();
    // A server's later parameter of a name wins, as it would in an
    // environment (nginx sends both when a site sets one of its defaults).
    CgiEnvironment variables;
    for (auto& [name, value] : incoming.params) variables.insert_or_assign(name, value);
    const uint16_t id = incoming.id;
    bool gaveUp = false;
    Reply reply = ReplyFor(incoming, variables, gaveUp);
    if (gaveUp) {
      WriteAccessLog(variables, reply.status, 0, start, "given up by the server; " + reply.note);
      return !closed_ && SendAll(fd_, EncodeEndRequest(id, 0, kRequestComplete));
    }
    const bool head = variables.count("REQUEST_METHOD") && variables.at("REQUEST_METHOD") == "HEAD";
    uint64_t sent = 0;
    const bool ok = SendReply(reply, id, head, sent);
    WriteAccessLog(variables, reply.status, sent, start, reply.note);
    return ok;
  }

  bool SendReply(Reply& reply, uint16_t id, bool head, uint64_t& sent) {
    GatewayResponse response;
    response.status = reply.status;
    response.reason = std::string(ReasonPhrase(reply.status));
    response.headers = reply.headers;
    response.bodyLength = reply.has_file() ? reply.file_length() : reply.body.size();
    std::string out = EncodeStream(kStdout, id, CgiResponseHead(response));
    if (!head && !reply.has_file()) out += EncodeStream(kStdout, id, reply.body);
    if (!head && reply.has_file()) {
      const uint64_t offset = reply.file_offset();
      const uint64_t length = reply.file_length();
      const int file = reply.ReleaseFile();
      std::string block(65528, '\0');
      bool ok = true;
      for (uint64_t done = 0; ok && done < length;) {
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(block.size(), length - done));
        const ssize_t n = pread(file, block.data(), want, static_cast<off_t>(offset + done));
        ok = n > 0 && SendAll(fd_, out + EncodeRecord(kStdout, id, std::string_view(block.data(), static_cast<std::size_t>(n))));
        out.clear();
        done += ok ? static_cast<uint64_t>(n) : 0;
        sent = done;
      }
      close(file);
      // A response cut short must not look whole: the connection goes.
      if (!ok) return false;
    } else if (!head) {
      sent = reply.body.size();
    }
    out += EncodeRecord(kStdout, id, "");
    out += EncodeEndRequest(id, 0, kRequestComplete);
    return SendAll(fd_, out);
  }

  const int fd_;
  Shared& shared_;
  RecordReader reader_;
  RequestGatherer gatherer_;
  bool answered_ = false;
  bool closed_ = false;
};

void ServeConnections(int fd, Shared& shared) {
  std::unique_lock lock(shared.mutex);
  for (;;) {
    lock.unlock();
    ConnectionServer(fd, shared).Run();
    close(fd);
    lock.lock();
    --shared.connections;
    shared.ended.notify_all();
    ++shared.idle;
    shared.handed.wait_for(lock, kIdleThreadLife,
                           [&] { return !shared.waiting.empty() || shared.stopping; });
    --shared.idle;
    if (shared.waiting.empty()) break;
    fd = shared.waiting.front();
    shared.waiting.pop_front();
  }
  --shared.threads;
  shared.ended.notify_all();
}

void StartConnection(int fd, Shared& shared) {
  // A web server that stops reading must not hold a thread for ever.
  const auto idle = shared.config.limits.slow.keepAliveIdle;
  timeval timeout{static_cast<time_t>(idle.count() / 1000),
                  static_cast<suseconds_t>(idle.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::unique_lock lock(shared.mutex);
  ++shared.connections;
  if (shared.idle > shared.waiting.size()) {
    shared.waiting.push_back(fd);
    // Woken after the unlock, the thread does not wait again for the lock.
    lock.unlock();
    shared.handed.notify_one();
    return;
  }
  ++shared.threads;
  lock.unlock();
  std::thread(ServeConnections, fd, std::ref(shared)).detach();
}

bool Readable(int fd, int timeout_ms) {
  pollfd ready{fd, POLLIN, 0};
  return poll(&ready, 1, timeout_ms) > 0 && (ready.revents & POLLIN);
}

void AcceptUntilStopped(int listen_fd, Shared& shared) {
  const unsigned cap = std::max(1u, shared.config.limits.maxConnections);
  for (;;) {
    bool room;
    {
      std::lock_guard lock(shared.mutex);
      room = shared.connections < cap;
    }
    // At the limit, further connections wait in the backlog.
    pollfd wait[2] = {{shared.stopFd, POLLIN, 0}, {room ? listen_fd : -1, POLLIN, 0}};
    if (poll(wait, 2, room ? -1 : 50) < 0 && errno != EINTR) return;
    if (wait[0].revents & POLLIN) return;
    if (!(wait[1].revents & POLLIN)) continue;
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) StartConnection(fd, shared);
  }
}

// Connections the kernel has already taken on are served rather than cut
// off, so that a server sending to a stopping backend gets its answers.
void AcceptWhatIsWaiting(int listen_fd, Shared& shared) {
  while (Readable(listen_fd, 0)) {
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    StartConnection(fd, shared);
  }
}

int BoundSocket(const sockaddr* address, socklen_t size, std::string& error) {
  const int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd >= 0 && address->sa_family != AF_UNIX)
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (fd < 0 || bind(fd, address, size) != 0 || listen(fd, 511) != 0) {
    error = std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int Listen(const std::string& where, std::string& error) {
  if (where.rfind("unix:", 0) == 0) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = where.substr(5);
    if (path.empty() || path.size() >= sizeof address.sun_path) {
      error = "not a socket path: " + path;
      return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat info{};
    if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) unlink(path.c_str());
    const int fd = BoundSocket(reinterpret_cast<sockaddr*>(&address), sizeof address, error);
    if (fd < 0) error = "cannot listen on " + where + ": " + error;
    return fd;
  }
  const std::size_t colon = where.rfind(':');
  unsigned long port = 0;
  char* end = nullptr;
  if (colon != std::string::npos) port = std::strtoul(where.c_str() + colon + 1, &end, 10);
  socklen_t size = 0;
  auto address = colon == std::string::npos || end == where.c_str() + colon + 1 || *end != '\0' ||
                         port > 65535
                     ? std::nullopt
                     : NumericSocketAddress(where.substr(0, colon), static_cast<uint16_t>(port), size);
  if (!address) {
    error = "--listen wants unix:PATH or ADDRESS:PORT, not " + where;
    return -1;
  }
  const int fd = BoundSocket(reinterpret_cast<sockaddr*>(&*address), size, error);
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

std::string Serve(int listen_fd, int stop_fd, ServerConfig config) {
  int root_lock = -1;
  if (std::string error = PrepareTempRoot(config.gateway.tempRoot, &root_lock); !error.empty())
    return error;
  config.gateway.tempRoot = ServerTempDir(config.gateway.tempRoot);
  std::string warning;
  if (std::string error = PrepareGatewayRun(config.gateway, warning); !error.empty()) return error;
  if (!warning.empty()) std::fprintf(stderr, "webcraft-fcgi: warning: %s\n", warning.c_str());
  std::unique_ptr<WineHost> wine;
  if (std::string error =
          PreparePrograms(config.gateway, config.programs, config.winePrefix, wine);
      !error.empty())
    return error;
  std::fprintf(stderr, "webcraft-fcgi: listening on %s\n", ListeningOn(listen_fd).c_str());
  std::fflush(stderr);
  const ServerLimits& limits = config.limits;
  const std::size_t cap = limits.runningCap.value_or(Admission::DefaultCap());
  const std::size_t queue = limits.queueCap.value_or(std::max<std::size_t>(64, 4 * cap));
  Shared shared(std::move(config), cap, queue, stop_fd);
  AcceptUntilStopped(listen_fd, shared);
  AcceptWhatIsWaiting(listen_fd, shared);
  close(listen_fd);
  std::unique_lock lock(shared.mutex);
  shared.stopping = true;
  shared.handed.notify_all();
  shared.ended.wait(lock, [&] { return shared.threads == 0; });
  lock.unlock();
  if (root_lock >= 0) close(root_lock);
  return "";
}

}  // namespace host::fastcgi
