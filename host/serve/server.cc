#include "host/serve/server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "host/gateway/access_log.h"
#include "host/gateway/body_budget.h"
#include "host/gateway/socket_address.h"
#include "host/run/request_dir.h"
#include "host/serve/library_refusals.h"
#include "host/serve/mhd_bridge.h"
#include "host/serve/request_checks.h"
#include "host/serve/slow_client_guard.h"
#include "host/serve/static_files.h"
#include "host/translate/target_path.h"

namespace host {

struct Server::Internals {
  explicit Internals(const ServerConfig& config)
      : config(config),
        admission(config.limits.runningCap, config.limits.queueCap),
        guard(config.limits.slow),
        bodies(config.limits.maxBodyDisk),
        requestDirs(config.gateway.tempRoot) {}

  const ServerConfig& config;
  AccessLog log;
  Admission admission;
  SlowClientGuard guard;
  BodyBudget bodies;
  RequestDirPool requestDirs;
};

namespace {

using Clock = std::chrono::steady_clock;

// Everything the server keeps about one request while it is received.
struct Exchange {
  explicit Exchange(BodyBudget& bodies) : body(bodies) {}

  std::string target;  // as sent, from the request line
  std::chrono::system_clock::time_point arrived = std::chrono::system_clock::now();
  Clock::time_point start = Clock::now();
  bool started = false;
  bool answered = false;
  std::optional<HttpError> refusal;     // why the body is dropped; answered once it has ended
  std::optional<RequestIntake> intake;  // a program request's directory, which takes its body
  BodyShare body;                       // body bytes counted against the disk budget
  std::optional<Reply> pending;         // decided from the head, sent once the request is in
  uint64_t dropped = 0;
  bool headersAsSent = true;  // false: a line folded, or a NUL the library hid
  RouteMatch route;
  HttpRequest request;
  int status = 0;
  long long bytes = 0;
  std::string note;
};

void* BeginExchange(void* cls, const char* uri, MHD_Connection* connection) {
  auto* exchange = new Exchange(static_cast<Server::Internals*>(cls)->bodies);
  exchange->target = uri ? uri : "";
  exchange->request.peerAddress = PeerAddressOf(connection);
  ServeOnThisThread(SocketOf(connection));
  return exchange;
}

void WriteAccessLog(const AccessLog& log, const Exchange& exchange,
                    MHD_RequestTerminationCode how) {
  AccessRecord record;
  record.when = exchange.arrived;
  record.peer = exchange.request.peerAddress;
  record.method = exchange.request.method;
  record.target = exchange.target;
  record.protocol = exchange.request.protocol;
  record.status = exchange.status;
  record.bytes = exchange.bytes;
  record.duration =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - exchange.start);
  record.note = exchange.note;
  record.endedEarly = how != MHD_REQUEST_TERMINATED_COMPLETED_OK;
  log.Write(FormatAccessLine(record));
}

void EndExchange(void* cls, MHD_Connection* connection, void** context,
                 MHD_RequestTerminationCode how) {
  auto* internals = static_cast<Server::Internals*>(cls);
  auto* exchange = static_cast<Exchange*>(*context);
  internals->guard.ResponseSent(connection);
  if (!exchange) return;
  if (!exchange->status && RefusedOnThisThread()) {
    exchange->status = RefusedOnThisThread();
    exchange->note = "refused by the HTTP library";
  }
  exchange->intake.reset();
  WriteAccessLog(internals->log, *exchange, how);
  delete exchange;
  *context = nullptr;
}

void TrackConnection(void* cls, MHD_Connection* connection, void**,
                     MHD_ConnectionNotificationCode code) {
  auto* internals = static_cast<Server::Internals*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED)
    internals->guard.Opened(connection, SocketOf(connection));
  else
    internals->guard.Closed(connection);
}

MHD_Result SendExchangeReply(Server::Internals& internals, MHD_Connection* connection,
                             Exchange& exchange, Reply reply) {
  exchange.answered = true;
  exchange.status = reply.status;
  if (exchange.note.empty()) exchange.note = reply.note;
  exchange.bytes = QueueReply(connection, reply);
  if (exchange.bytes < 0) return MHD_NO;
  internals.guard.Sending(connection, static_cast<uint64_t>(exchange.bytes));
  return MHD_YES;
}

// The checks that can be made before any of the body is read, so that a
// refused request is answered without waiting for (or storing) its body.
std::optional<HttpError> CheckRequestHead(Server::Internals& internals, Exchange& exchange) {
  const ServerLimits& limits = internals.config.limits;
  if (auto error =
          CheckHeadLimits(exchange.target, exchange.request.headers, limits.maxRequestTarget,
                          limits.maxHeaderBytes, limits.maxHeaderCount))
    return error;
  if (!exchange.headersAsSent) return HttpError{400, "A header line is folded or holds a NUL."};
  if (auto error = CheckHeaderLines(exchange.request.headers)) return error;
  if (auto error = CheckHost(exchange.request.headers)) return error;
  if (auto error = CheckFraming(exchange.request.headers, limits.maxBodyBytes)) return error;
  if (!DecodeTargetPath(exchange.target, exchange.request.path, exchange.request.query))
    return HttpError{400, "The request path is malformed."};
  exchange.route = MatchRoute(exchange.request.path, internals.config.programs);
  if (exchange.route.kind == RouteKind::kUnknownProgram)
    return UnknownProgram(exchange.route, internals.config.gateway.programDir);
  return std::nullopt;
}

void FillRequest(Server::Internals& internals, MHD_Connection* connection, Exchange& exchange,
                 const char* method, const char* version) {
  HttpRequest& request = exchange.request;
  request.method = method;
  request.protocol = version;
  request.target = exchange.target;
  request.headers = HeadersOf(connection, &exchange.headersAsSent);
  request.peerAddress = PeerAddressOf(connection);
  request.serverName = internals.config.serverName;
  request.serverPort = internals.config.port;
}

bool AnnouncesBody(const HttpRequest& request) {
  const auto length = FindHeader(request, "Content-Length");
  return FindHeader(request, "Transfer-Encoding") || (length && *length != "0");
}

// An answer queued before the library has passed the body stage makes it
// close the connection. That is right for a refused body, which is then
// never read, but a request without one keeps its connection: its answer is
// sent from the call that ends the request.
MHD_Result AnswerFromHead(Server::Internals& internals, MHD_Connection* connection,
                          Exchange& exchange, Reply reply) {
  if (AnnouncesBody(exchange.request))
    return SendExchangeReply(internals, connection, exchange, std::move(reply));
  exchange.pending = std::move(reply);
  return MHD_YES;
}

MHD_Result StartExchange(Server::Internals& internals, MHD_Connection* connection,
                         Exchange& exchange, const char* method, const char* version) {
  exchange.started = true;
  FillRequest(internals, connection, exchange, method, version);
  internals.guard.HeadersDone(connection);
  if (auto error = CheckRequestHead(internals, exchange))
    return AnswerFromHead(internals, connection, exchange, Reply::Error(*error));
  if (exchange.route.kind == RouteKind::kDocument)
    return AnswerFromHead(internals, connection, exchange,
                          ServeDocument(internals.config.documentRoot, exchange.request.method,
                                        exchange.request.path));
  auto intake = RequestIntake::Open(internals.requestDirs);
  if (auto* error = std::get_if<HttpError>(&intake))
    return AnswerFromHead(internals, connection, exchange, Reply::Error(*error));
  exchange.intake.emplace(std::move(std::get<RequestIntake>(intake)));
  return MHD_YES;
}

// The body is dropped with the request's directory, and the budget given
// back at once.
void RefuseBody(Exchange& exchange, HttpError refusal) {
  exchange.refusal = std::move(refusal);
  exchange.dropped = exchange.intake->taken;
  exchange.intake.reset();
  exchange.body.GiveBack();
}

// The library cannot answer while a body is still arriving, so a body that
// cannot be taken is read to its end and dropped; a client that goes on
// sending long past the limit is cut off instead. A body taken goes
// straight into the content file: none is ever held in memory.
MHD_Result TakeBody(Server::Internals& internals, MHD_Connection* connection, Exchange& exchange,
                    const char* data, std::size_t* size) {
  internals.guard.BodyReceived(connection, *size);
  const uint64_t limit = internals.config.limits.maxBodyBytes;
  if (exchange.intake) {
    auto refusal = exchange.intake->Take(std::string_view(data, *size), limit, &exchange.body);
    if (!refusal) {
      *size = 0;
      return MHD_YES;
    }
    RefuseBody(exchange, std::move(*refusal));
  }
  exchange.dropped += *size;
  *size = 0;
  return exchange.dropped > 2 * limit + (1u << 20) ? MHD_NO : MHD_YES;
}

MHD_Result HandleRequest(void* cls, MHD_Connection* connection, const char*, const char* method,
                         const char* version, const char* data, std::size_t* size, void** context) {
  auto& internals = *static_cast<Server::Internals*>(cls);
  auto* exchange = static_cast<Exchange*>(*context);
  if (!exchange) return MHD_NO;
  if (!exchange->started) return StartExchange(internals, connection, *exchange, method, version);
  if (*size > 0) return TakeBody(internals, connection, *exchange, data, size);
  if (exchange->answered) return MHD_YES;
  internals.guard.RequestDone(connection);
  if (exchange->pending)
    return SendExchangeReply(internals, connection, *exchange, std::move(*exchange->pending));
  if (exchange->refusal)
    return SendExchangeReply(internals, connection, *exchange, Reply::Error(*exchange->refusal));
  Reply reply = RunGatewayRequest(exchange->request, exchange->route.program, *exchange->intake,
                                  internals.config.gateway, &internals.admission,
                                  RunStop{-1, SocketOf(connection), {}});
  // The body, with its share of the budget, goes once the program has run;
  // the rest of the directory once the reply is sent (EndExchange), since
  // removing it first would keep the client waiting for nothing.
  exchange->intake->content.Discard();
  exchange->body.GiveBack();
  return SendExchangeReply(internals, connection, *exchange, std::move(reply));
}

// One thread per connection: a request blocks its thread while its program
// runs, which the library's event loop could not bear, and the library's own
// refusals are answered on the connection's thread (library_refusals.h).
// Every limit is set here, none left to the library's defaults.
MHD_Daemon* StartDaemon(const ServerConfig& config, int listen_fd, Server::Internals* internals) {
  const ServerLimits& limits = config.limits;
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL |
                   MHD_USE_ERROR_LOG;
  // The request line and header block must fit in the connection's memory;
  // leave room beyond our own limits so that ours answer first, clearly.
  const std::size_t memory = limits.maxHeaderBytes + limits.maxRequestTarget + 32768;
  const auto idle = std::chrono::duration_cast<std::chrono::seconds>(limits.slow.keepAliveIdle);
  const unsigned idle_seconds = static_cast<unsigned>(std::max<long long>(1, idle.count()));
  return MHD_start_daemon(
      flags, config.port, nullptr, nullptr, HandleRequest, internals, MHD_OPTION_EXTERNAL_LOGGER,
      LogLibraryMessage, nullptr, MHD_OPTION_LISTEN_SOCKET, listen_fd, MHD_OPTION_CONNECTION_LIMIT,
      limits.maxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.maxConnectionsPerIp,
      MHD_OPTION_CONNECTION_TIMEOUT, idle_seconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, memory,
      MHD_OPTION_LISTEN_BACKLOG_SIZE, 511u, MHD_OPTION_STRICT_FOR_CLIENT, 1,
      MHD_OPTION_URI_LOG_CALLBACK, BeginExchange, internals, MHD_OPTION_NOTIFY_COMPLETED,
      EndExchange, internals, MHD_OPTION_NOTIFY_CONNECTION, TrackConnection, internals,
      MHD_OPTION_END);
}

uint16_t BoundPort(int listen_fd) {
  sockaddr_storage storage{};
  socklen_t size = sizeof storage;
  if (getsockname(listen_fd, reinterpret_cast<sockaddr*>(&storage), &size) != 0) return 0;
  if (storage.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

}  // namespace

Server::Server(ServerConfig config) : config_(std::move(config)) {}

Server::~Server() { Stop(); }

std::string Server::Start() {
  if (std::string error = startUp_.Start(FrontEnd::kServe, config_); !error.empty()) return error;
  std::string error;
  socklen_t address_size = 0;
  auto address = SocketAddressOf(config_.listenAddress, config_.port, address_size, error);
  if (!address) return "--listen: " + error;
  internals_ = std::make_unique<Internals>(config_);
  if (!config_.accessLogPath.empty()) {
    if (error = internals_->log.Open(config_.accessLogPath); !error.empty())
      return "--access-log: " + error;
  }
  // Bound here rather than by the library, which would write its own
  // unprefixed line about a port in use before ours.
  const int listen_fd =
      ListeningSocket(reinterpret_cast<const sockaddr*>(&*address), address_size, error);
  if (listen_fd < 0)
    return "cannot listen on " + config_.listenAddress + ":" + std::to_string(config_.port) + ": " +
           error;
  daemon_ = StartDaemon(config_, listen_fd, internals_.get());
  if (!daemon_)
    return "cannot start serving on " + config_.listenAddress + ":" + std::to_string(config_.port);
  port_ = BoundPort(listen_fd);
  config_.port = port_;
  return "";
}

std::string Server::ReopenAccessLog() { return internals_ ? internals_->log.Reopen() : ""; }

void Server::Stop() {
  if (daemon_) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  internals_.reset();
  config_.gateway.wine = nullptr;
  startUp_.Stop();
}

}  // namespace host
