#include "host/fastcgi/fcgi_connection.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "host/fastcgi/fcgi_protocol.h"
#include "host/gateway/access_log.h"
#include "host/gateway/gateway_run.h"
#include "host/gateway/program_route.h"
#include "host/translate/cgi_variables.h"

namespace host::fastcgi {
namespace {

using Clock = std::chrono::steady_clock;

// The server's own variables come with the request's headers, so the
// parameters may take this much more than the header limit.
constexpr std::size_t kParamsBeyondHeaders = 48 * 1024;

// The most a record is given: a multiple of 8, so that no padding is needed.
constexpr std::size_t kMaxRecordContent = 65528;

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
  record.when =
      std::chrono::system_clock::now() -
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
    if (n == 0) sendingEnded_ = true;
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
    for (const auto& [name, value] : incoming.params)
      begun_.variables.insert_or_assign(name, value);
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
      begun_.refusal = UnknownProgram(begun_.match, shared_.config.gateway.programDir);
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
    if (auto refusal = begun_.intake->Take(piece, shared_.config.limits.maxBodyBytes, &begun_.body))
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
    // In the order of their weight: params cut at their limit (which may
    // lack what makes a request), a request that cannot be read, one too
    // large, a body cut short, then what its program or its body made of it.
    if (incoming.refusal == 431)
      return Reply::Error({431, "The request's header fields are too large."});
    if (!begun_.call) return Reply::Error(*begun_.refusal);
    if (incoming.refusal == 413) return Reply::Error(BodyTooLarge());
    if (!begun_.call->bodyUntilEnd && incoming.bodyBytes < begun_.call->contentLength)
      return Reply::Error({400, "The request body ended early."});
    if (begun_.refusal) return Reply::Error(*begun_.refusal);
    GatewayRunConfig gateway = shared_.config.gateway;
    gateway.settings =
        MergedSettings(gateway.settings, begun_.call->settings, begun_.call->request.serverName);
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
    if (sendingEnded_) return closed_ = HungUp();
    if (!FeedReader()) {
      // A server that has sent the whole request may end its own side and
      // wait for the answer. Whether it has gone altogether shows only once
      // something is sent: the end of the stderr stream, which is never
      // used otherwise; a peer that has gone resets the connection.
      if (!sendingEnded_ || !SendAll(fd_, EncodeRecord(kStderr, gatherer_.request().id, "")))
        return closed_ = true;
      return closed_ = HungUp();
    }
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

  bool HungUp() const {
    pollfd hangup{fd_, 0, 0};
    return poll(&hangup, 1, 0) > 0 && (hangup.revents & (POLLHUP | POLLERR)) != 0;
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
      const std::size_t want =
          static_cast<std::size_t>(std::min<uint64_t>(block_.size(), length - done));
      const ssize_t n = pread(file, block_.data(), want, static_cast<off_t>(offset + done));
      ok = n > 0;
      if (!ok) break;
      out +=
          EncodeRecord(kStdout, id, std::string_view(block_.data(), static_cast<std::size_t>(n)));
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
    std::optional<CgiInvocation> call;  // none: the params do not make a request
    RouteMatch match;
    std::optional<HttpError> refusal;     // the answer, whatever the body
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
  bool sendingEnded_ = false;               // the server has ended its side
  uint64_t received_ = 0;                   // bytes read from the connection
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

}  // namespace

void ServeConnection(int fd, Shared& shared) {
  LimitSendTime(fd, shared.config.limits);
  ConnectionServer(fd, shared).Run();
  close(fd);
}

}  // namespace host::fastcgi
