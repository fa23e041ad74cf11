#include "host/fastcgi/fcgi_responder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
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
#include <thread>

#include "host/fastcgi/fcgi_protocol.h"
#include "host/gateway/access_log.h"
#include "host/gateway/body_budget.h"
#include "host/gateway/gateway_run.h"
#include "host/gateway/program_route.h"
#include "host/gateway/socket_address.h"
#include "host/gateway/start_up.h"
#include "host/run/request_dir.h"
#include "host/translate/cgi_variables.h"

namespace host::fastcgi {
namespace {

using Clock = std::chrono::steady_clock;

// The server's own variables come with the request's headers, so the
// parameters may take this much more than the header limit.
constexpr std::size_t kParamsBeyondHeaders = 48 * 1024;

// The most a record is given: a multiple of 8, so that no padding is needed.
constexpr std::size_t kMaxRecordContent = 65528;

// A thread waiting this long for a connection ends, unless it is the
// last one waiting: a burst's threads do not stay for ever.
constexpr auto kIdleThreadLife = std::chrono::seconds(10);

struct Shared {
  Shared(ServerConfig config, int listen_fd, int stop_fd, int poller)
      : config(std::move(config)),
        admission(this->config.limits.runningCap, this->config.limits.queueCap),
        listenFd(listen_fd),
        stopFd(stop_fd),
        poller(poller),
        threadCap(std::max(1u, this->config.limits.maxConnections)),
        bodies(this->config.limits.maxBodyDisk),
        requestDirs(this->config.gateway.tempRoot) {}

  const ServerConfig config;
  Admission admission;
  const int listenFd;
  const int stopFd;
  const int poller;  // WatchForConnections' set
  const unsigned threadCap;  // threads, and so connections, at once
  std::mutex mutex;
  std::condition_variable ended;
  unsigned threads = 0;
  unsigned accepting = 0;  // of them, those waiting for a connection
  bool stopping = false;
  BodyBudget bodies;
  RequestDirPool requestDirs;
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

void WriteAccessLog(const CgiEnvironment& variables, int status, uint64_t bytes,
                    Clock::time_point start, const std::string& note) {
  AccessRecord record = RecordOfVariables(variables);
  record.when = std::chrono::system_clock::now() -
                std::chrono::duration_cast<std::chrono::system_clock::duration>(Clock::now() - start);
  record.status = status;
  record.bytes = static_cast<long long>(bytes);
  record.duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  record.note = note;
  std::fputs(("webcraft-fcgi: " + FormatAccessLine(record)).c_str(), stderr);
}

// One connection from the web server, which carries one request at a time
// and, when the server asks to keep it, one after another.
class ConnectionServer {
 public:
  ConnectionServer(int fd, Shared& shared)
      : fd_(fd),
        shared_(shared),
        gatherer_(RequestLimits{shared.config.limits.maxHeaderBytes + kParamsBeyondHeaders,
                                shared.config.limits.maxBodyBytes}),
        begun_(shared.bodies) {}
  ConnectionServer(const ConnectionServer&) = delete;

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
      case RequestGatherer::Event::kBegun:
        Begin();
        return true;
      case RequestGatherer::Event::kBody:
        TakeBody(record.content);
        return true;
      case RequestGatherer::Event::kAborted: {
        const uint16_t id = gatherer_.request().id;
        Drop();
        gatherer_.Reset();
        return SendAll(fd_, EncodeEndRequest(id, 0, kRequestComplete));
      }
      case RequestGatherer::Event::kReady: {
        const bool keep = AnswerRequest() && gatherer_.request().keepConnection && MayServeMore();
        Drop();
        gatherer_.Reset();
        answered_ = true;
        return keep;
      }
    }
    return false;
  }

  // Waits for more bytes, within the idle time. A server's connection that
  // has been answered and has begun nothing new is let go once the
  // responder stops; one that has not been answered yet is served first,
  // and so is a request that was on its way when the stop came.
  bool Receive() {
    const bool let_go = answered_ && !gatherer_.busy();
    pollfd wait[2] = {{fd_, POLLIN, 0}, {let_go ? shared_.stopFd : -1, POLLIN, 0}};
    const auto idle = shared_.config.limits.slow.keepAliveIdle;
    if (poll(wait, 2, static_cast<int>(idle.count())) <= 0) return false;
    return wait[0].revents != 0 && FeedReader();
  }

  // Once the responder stops, a kept connection ends with the answer to
  // the last request that had come when the stop was seen, so that a busy
  // server cannot hold the stop off request by request. The stop may be
  // seen only after the next request has come, and that one is answered.
  bool MayServeMore() {
    {
      std::lock_guard lock(shared_.mutex);
      if (!shared_.stopping) return true;
    }
    if (!cameBeforeStop_) {
      int unread = 0;
      if (ioctl(fd_, FIONREAD, &unread) != 0) unread = 0;
      cameBeforeStop_ = received_ + static_cast<uint64_t>(std::max(unread, 0));
    }
    return received_ - reader_.heldBytes() < *cameBeforeStop_;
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
    received_ += static_cast<uint64_t>(n);
    reader_.Feed(std::string_view(block, static_cast<std::size_t>(n)));
    return true;
  }

  // Decides what can be decided once the params are in, and makes the
  // request's directory, into which its body then goes as it comes: no
  // body is held in memory.
  void Begin() {
    const IncomingRequest& incoming = gatherer_.request();
    // A server's later parameter of a name wins, as it would in an
    // environment (nginx sends both when a site sets one of its defaults).
    for (const auto& [name, value] : incoming.params) begun_.variables.insert_or_assign(name, value);
    auto invocation = InvocationFromEnvironment(begun_.variables);
    if (auto* error = std::get_if<HttpError>(&invocation)) {
      begun_.refusal = *error;
      return;
    }
    begun_.call.emplace(std::move(std::get<CgiInvocation>(invocation)));
    if (incoming.refusal != 0) return;
    // The program comes from the allow-list, by the name in the path the
    // server was given; the server's file name for it is never used.
    begun_.match = MatchRoute(begun_.call->target.executablePath + begun_.call->target.logicalPath,
                              shared_.config.programs);
    if (begun_.match.kind != RouteKind::kProgram) {
      begun_.refusal = HttpError{404, "There is no such program."};
      return;
    }
    auto intake = RequestIntake::Open(shared_.requestDirs);
    if (auto* error = std::get_if<HttpError>(&intake)) {
      begun_.refusal = *error;
      return;
    }
    begun_.intake.emplace(std::move(std::get<RequestIntake>(intake)));
  }

  // The body's next piece goes into the content file, within the budget
  // of all bodies on disk; a body that cannot be kept is dropped, and the
  // request is answered once it has ended.
  void TakeBody(std::string_view piece) {
    if (!begun_.intake) return;
    if (auto refusal =
            begun_.intake->Take(piece, shared_.config.limits.maxBodyBytes, &begun_.body))
      DropBody(std::move(*refusal));
  }

  void DropBody(HttpError refusal) {
    begun_.refusal = std::move(refusal);
    begun_.intake.reset();
    begun_.body.GiveBack();
  }

  // Forgets the request begun, its directory and its share of the budget.
  void Drop() {
    begun_.intake.reset();
    begun_.body.GiveBack();
    begun_.variables.clear();
    begun_.call.reset();
    begun_.match = RouteMatch{};
    begun_.refusal.reset();
  }

  Reply ReplyFor(const IncomingRequest& incoming, bool& gaveUp) {
    // In the order of their weight: a request that cannot be read, one too
    // large, then what its program or its body made of it.
    if (!begun_.call) return Reply::Error(*begun_.refusal);
    if (incoming.refusal == 413) return Reply::Error(BodyTooLarge());
    if (incoming.refusal != 0)
      return Reply::Error({incoming.refusal, "The request's header fields are too large."});
    if (begun_.refusal) return Reply::Error(*begun_.refusal);
    GatewayRunConfig gateway = shared_.config.gateway;
    gateway.settings = MergedSettings(gateway.settings, begun_.call->settings);
    // While the program runs, this thread watches the connection too: an
    // abort, a closed connection or a broken stream stops the program, and
    // what else comes in is answered as it would be between requests.
    gaveUp = false;
    RunStop stop{-1, fd_, [this, &gaveUp] { return gaveUp = ReadDuringRun(); }};
    Reply reply = RunGatewayRequest(begun_.call->request, begun_.match.program, *begun_.intake,
                                    gateway, &shared_.admission, stop);
    // The body, with its share of the budget, goes once the program has
    // run; the rest of the directory once the reply is sent.
    begun_.intake->content.Discard();
    begun_.body.GiveBack();
    return reply;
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
  bool AnswerRequest() {
    const auto start = Clock::now();
    const IncomingRequest& incoming = gatherer_.request();
    const CgiEnvironment& variables = begun_.variables;
    const uint16_t id = incoming.id;
    bool gaveUp = false;
    Reply reply = ReplyFor(incoming, gaveUp);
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

  // The records of a reply go out together, in one send when the body is
  // short, so that the server sees the request's end with its answer.
  bool SendReply(Reply& reply, uint16_t id, bool head, uint64_t& sent) {
    std::string out = EncodeStream(kStdout, id, CgiHeadOf(reply));
    if (!head && !reply.has_file()) {
      out += EncodeStream(kStdout, id, reply.body);
      sent = reply.body.size();
    }
    if (!head && reply.has_file() && !AppendFile(reply, id, out, sent)) return false;
    out += EncodeRecord(kStdout, id, "");
    out += EncodeEndRequest(id, 0, kRequestComplete);
    return SendAll(fd_, out);
  }

  // Appends the reply's file to `out` as records, sending what has
  // gathered whenever a record's worth is waiting.
  bool AppendFile(Reply& reply, uint16_t id, std::string& out, uint64_t& sent) {
    const uint64_t offset = reply.file_offset();
    const uint64_t length = reply.file_length();
    const int file = reply.ReleaseFile();
    block_.resize(kMaxRecordContent);
    bool ok = true;
    for (uint64_t done = 0; ok && done < length;) {
      const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(block_.size(), length - done));
      const ssize_t n = pread(file, block_.data(), want, static_cast<off_t>(offset + done));
      ok = n > 0;
      if (!ok) break;
      out += EncodeRecord(kStdout, id, std::string_view(block_.data(), static_cast<std::size_t>(n)));
      done += static_cast<uint64_t>(n);
      sent = done;
      if (out.size() >= kMaxRecordContent) {
        ok = SendAll(fd_, out);
        out.clear();
      }
    }
    close(file);
    // A response cut short must not look whole: the connection goes.
    return ok;
  }

  // What the request begun on the connection holds until it is answered.
  struct Begun {
    explicit Begun(BodyBudget& bodies) : body(bodies) {}

    CgiEnvironment variables;
    std::optional<CgiInvocation> call;   // none: the params do not make a request
    RouteMatch match;
    std::optional<HttpError> refusal;    // the answer, whatever the body
    std::optional<RequestIntake> intake;  // takes the body
    BodyShare body;                       // of the budget of bodies on disk
  };

  const int fd_;
  Shared& shared_;
  RecordReader reader_;
  RequestGatherer gatherer_;
  Begun begun_;
  bool answered_ = false;
  bool closed_ = false;
  uint64_t received_ = 0;                  // bytes read from the connection
  std::optional<uint64_t> cameBeforeStop_;  // how many had come when the stop was seen
  std::string block_;  // a file's next part, kept for the connection's next reply
};

// A web server that stops reading must not hold a thread for ever.
void LimitSendTime(int fd, const ServerLimits& limits) {
  const auto idle = limits.slow.keepAliveIdle;
  timeval timeout{static_cast<time_t>(idle.count() / 1000),
                  static_cast<suseconds_t>(idle.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

void ServeConnection(int fd, Shared& shared) {
  LimitSendTime(fd, shared.config.limits);
  ConnectionServer(fd, shared).Run();
  close(fd);
}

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

void StartAcceptor(Shared& shared) {
  std::thread(AcceptAndServe, std::ref(shared)).detach();
}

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
