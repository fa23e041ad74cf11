// The responder served in-process on a loopback port, driven by a client
// that speaks FastCGI as a web server would, running the tests' fault
// program.
#include "host/fastcgi/fcgi_responder.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "cgi/testing/scratch_directory.h"
#include "host/fastcgi/fcgi_protocol.h"
#include "host/run/request_dir.h"
#include "host/testing/full_folder.h"
#include "host/testing/processes.h"
#include "host/testing/test_server.h"

namespace host::fastcgi {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

struct ResponderAnswer {
  std::string stdout_bytes;
  bool ended = false;  ///< an FCGI_END_REQUEST came
  uint8_t protocolStatus = 0xff;
};

// One connection, as a web server opens it.
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
    timeval timeout{20, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~Client() { Close(); }
  bool ok() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void EndSending() { shutdown(fd_, SHUT_WR); }

  void Send(const std::string& bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  void SendRequest(uint16_t id, const std::string& query, const std::string& body = "",
                   bool keep = false, const std::string& program = "/cgi-win/fault.exe") {
    SendRequest(id, ParamsFor(query, body, program), body, keep);
  }

  static NameValuePairs ParamsFor(const std::string& query, const std::string& body,
                                  const std::string& program = "/cgi-win/fault.exe") {
    return {{"REQUEST_METHOD", body.empty() ? "GET" : "POST"},
            {"SERVER_PROTOCOL", "HTTP/1.1"},
            {"SCRIPT_NAME", program},
            {"REQUEST_URI", program + "?" + query},
            {"QUERY_STRING", query},
            {"CONTENT_TYPE", "text/plain"},
            {"CONTENT_LENGTH", std::to_string(body.size())},
            {"REMOTE_ADDR", "127.0.0.1"}};
  }

  void SendRequest(uint16_t id, const NameValuePairs& params, const std::string& body,
                   bool keep = false) {
    const char begin[8] = {0, 1, keep ? '\1' : '\0'};
    Send(EncodeRecord(kBeginRequest, id, std::string_view(begin, 8)) +
         EncodeStream(kParams, id, EncodeNameValuePairs(params)) + EncodeRecord(kParams, id, "") +
         EncodeStream(kStdin, id, body) + EncodeRecord(kStdin, id, ""));
  }

  ResponderAnswer Read(uint16_t id) {
    ResponderAnswer answer;
    char block[65536];
    for (;;) {
      while (auto record = reader_.Next()) {
        EXPECT_EQ(record->requestId, id);
        if (record->type == kStdout) answer.stdout_bytes += record->content;
        if (record->type == kEndRequest) {
          answer.ended = true;
          answer.protocolStatus = static_cast<uint8_t>(record->content[4]);
          return answer;
        }
      }
      const ssize_t n = read(fd_, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return answer;
      reader_.Feed(std::string_view(block, static_cast<std::size_t>(n)));
    }
  }

  /// True when something comes from the responder within `wait`; takes none of it.
  bool HearsWithin(std::chrono::milliseconds wait) {
    // A close by the responder also wakes poll, so false means that the connection is still open
    // and silent.
    pollfd ready{fd_, POLLIN, 0};
    return poll(&ready, 1, static_cast<int>(wait.count())) > 0;
  }

  /// True when the responder closes the connection within `wait`.
  bool ClosedWithin(std::chrono::milliseconds wait) {
    timeval timeout{static_cast<time_t>(wait.count() / 1000),
                    static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char block[256];
    return read(fd_, block, sizeof block) == 0;
  }

 private:
  int fd_ = -1;
  RecordReader reader_;
};

class ResponderTest : public ::testing::Test {
 protected:
  void Start(const std::function<void(ServerConfig&)>& adjust = {}) {
    signal(SIGPIPE, SIG_IGN);
    if (temp_root_.empty()) temp_root_ = scratch_.path() + "/requests";
    // Run as root, the programs run as another user, who must pass through.
    if (geteuid() == 0) chmod(scratch_.path().c_str(), 0711);
    ServerConfig config;
    config.programs = {"fault"};
    config.gateway.programDir = testing::ProgramFolder();
    config.gateway.tempRoot = temp_root_;
    config.gateway.limits.deadline = std::chrono::milliseconds(1500);
    config.gateway.limits.killGrace = std::chrono::milliseconds(500);
    if (adjust) adjust(config);
    std::string error;
    const int listen_fd = Listen("127.0.0.1:0", error);
    ASSERT_GE(listen_fd, 0) << error;
    const std::string where = ListeningOn(listen_fd);
    port_ = static_cast<uint16_t>(std::stoi(where.substr(where.rfind(':') + 1)));
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    served_ = std::async(std::launch::async, [listen_fd, stop = stop_fd_, config] {
      return Serve(listen_fd, stop, config, Listener::kOwn);
    });
  }
  void Stop() {
    if (!served_.valid()) return;
    const uint64_t one = 1;
    ASSERT_EQ(write(stop_fd_, &one, sizeof one), 8);
    EXPECT_EQ(served_.get(), "");
    close(stop_fd_);
  }
  void TearDown() override {
    Stop();
    // A clean stop takes the responder's folder away with it.
    EXPECT_FALSE(std::filesystem::exists(ServerTempDir(temp_root_, "webcraft-fcgi")));
  }

  ResponderAnswer Ask(const std::string& query, const std::string& body = "") {
    Client client(port_);
    EXPECT_TRUE(client.ok());
    client.SendRequest(1, query, body);
    return client.Read(1);
  }

  cgi::testing::ScratchDirectory scratch_{"webcraft-fcgi-test"};
  std::optional<testing::FullFolder> full_;  // for a temp root that fills up
  std::string temp_root_;
  uint16_t port_ = 0;
  int stop_fd_ = -1;
  std::future<std::string> served_;
};

bool StartsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

// The CPU time of this process, the responder's threads included.
std::chrono::microseconds ProcessCpuTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

TEST_F(ResponderTest, AnswersWithTheProgramsResponseAsCgiOutput) {
  Start([](ServerConfig& config) { config.limits.maxBodyBytes = 1000; });
  const ResponderAnswer fine = Ask("fine", "posted");
  EXPECT_TRUE(fine.ended);
  EXPECT_EQ(fine.protocolStatus, kRequestComplete);
  EXPECT_EQ(fine.stdout_bytes,
            "Status: 200 OK\r\nContent-type: text/plain\r\nContent-Length: 9\r\n\r\nok fine\r\n");
  const ResponderAnswer big = Ask("big");
  EXPECT_EQ(big.stdout_bytes.size() - big.stdout_bytes.find("\r\n\r\n") - 4, 3u << 20);
  for (const auto& [query, body, status] :
       {std::tuple<std::string, std::string, std::string>{"crash", "", "Status: 502 "},
        {"hang", "", "Status: 504 "},
        {"fine", std::string(1001, 'x'), "Status: 413 "}}) {
    const ResponderAnswer answer = Ask(query, body);
    EXPECT_TRUE(StartsWith(answer.stdout_bytes, status)) << query << ": " << answer.stdout_bytes;
  }
  Client client(port_);
  client.SendRequest(1, "", "", false, "/cgi-win/cat.exe");
  EXPECT_TRUE(StartsWith(client.Read(1).stdout_bytes, "Status: 404 "));
}

// A body that ends before its CONTENT_LENGTH would run the program on a
// part of it (an order without its city and toppings): it is refused.
TEST_F(ResponderTest, RefusesABodyCutShortWithoutRunningTheProgram) {
  Start();
  const std::string order = "name=Al&address=1+Main+St&phone=5&city=Arcadia&topping=ham";
  for (const auto& [declared, sent] : {std::pair{order.size(), order.substr(0, 42)},
                                       std::pair{std::size_t{100}, std::string(10, 'x')},
                                       std::pair{std::size_t{1}, std::string()}}) {
    NameValuePairs params = Client::ParamsFor("fine", sent.empty() ? "x" : sent);
    for (auto& [name, value] : params)
      if (name == "CONTENT_LENGTH") value = std::to_string(declared);
    Client client(port_);
    client.SendRequest(1, params, sent);
    const std::string answer = client.Read(1).stdout_bytes;
    EXPECT_TRUE(StartsWith(answer, "Status: 400 ")) << declared << ": " << answer;
  }
}

// The limit on the params is the header limit's; the method and the URI
// that came before it still name the request in the log.
TEST_F(ResponderTest, AnswersParamsPastTheirLimitWith431) {
  Start([](ServerConfig& config) { config.limits.maxHeaderBytes = 1024; });
  NameValuePairs params = Client::ParamsFor("fine", "");
  params.emplace_back("HTTP_COOKIE", std::string(60000, 'c'));
  ::testing::internal::CaptureStderr();
  Client client(port_);
  client.SendRequest(1, params, "");
  const std::string answer = client.Read(1).stdout_bytes;
  Stop();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(StartsWith(answer, "Status: 431 ")) << answer;
  EXPECT_NE(log.find("\"GET /cgi-win/fault.exe?fine HTTP/1.1\" 431 "), std::string::npos) << log;
}

// A full temp root frees up as the requests in flight end, as a busy
// server does: a GET and a POST alike are asked to come back.
TEST_F(ResponderTest, AFullTempRootAsksToTryAgain) {
  full_.emplace();
  if (!full_->mounted()) GTEST_SKIP() << "no tmpfs of the test's own here (it needs root)";
  temp_root_ = full_->path() + "/requests";
  Start();
  // Filled before any request: a request just answered gives its files
  // back after its answer, and could free room for the next.
  ASSERT_TRUE(full_->Fill());
  for (const std::string body : {"", "name=Al"}) {
    const std::string answer = Ask("fine", body).stdout_bytes;
    EXPECT_TRUE(StartsWith(answer, "Status: 503 ")) << body << ": " << answer;
    EXPECT_NE(answer.find("\r\nRetry-After: 1\r\n"), std::string::npos) << answer;
  }
  full_->Free();
  EXPECT_TRUE(StartsWith(Ask("fine").stdout_bytes, "Status: 200 "));
}

// Bodies go to disk as they come, within the budget of all bodies there at
// once: one that does not fit is refused, and the budget is whole again
// once a request is answered.
TEST_F(ResponderTest, KeepsBodiesOnDiskWithinTheirBudget) {
  Start([](ServerConfig& config) { config.limits.maxBodyDisk = 100000; });
  EXPECT_TRUE(StartsWith(Ask("fine", std::string(150000, 'x')).stdout_bytes, "Status: 503 "));
  // Two bodies of 90000 exceed the 100000 budget together, so the second round would get a 503 if
  // the first were still counted.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(StartsWith(Ask("fine", std::string(90000, 'x')).stdout_bytes, "Status: 200 ")) << i;
}

TEST_F(ResponderTest, KeepsAConnectionThatAsksAndRefusesASecondRequestOnIt) {
  Start();
  Client client(port_);
  client.SendRequest(1, "sleep500", "", /*keep=*/true);
  // Sent while the first runs: this connection carries one at a time.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  client.SendRequest(2, "fine");
  const ResponderAnswer refused = client.Read(2);
  EXPECT_TRUE(refused.ended);
  EXPECT_EQ(refused.protocolStatus, kCantMultiplex);
  EXPECT_TRUE(StartsWith(client.Read(1).stdout_bytes, "Status: 200 "));
  client.SendRequest(3, "fine");
  EXPECT_NE(client.Read(3).stdout_bytes.find("ok fine"), std::string::npos);
  EXPECT_TRUE(client.ClosedWithin(seconds(5)));
}

// nginx closes its connection when the client goes; Apache and others may
// send FCGI_ABORT_REQUEST instead. Either way the program goes at once.
TEST_F(ResponderTest, AGivenUpRequestStopsItsProgramAtOnce) {
  Start([](ServerConfig& config) { config.gateway.limits.deadline = seconds(30); });
  for (const bool abort : {true, false}) {
    SCOPED_TRACE(abort ? "abort" : "close");
    const std::string tag = testing::UniqueTag(abort ? "fcgiabort" : "fcgiclose");
    Client client(port_);
    client.SendRequest(1, "hang-child=" + tag);
    ASSERT_TRUE(testing::ProcessNamedWithin(tag, seconds(10)));
    const auto start = Clock::now();
    if (abort) {
      client.Send(EncodeRecord(kAbortRequest, 1, ""));
      const ResponderAnswer answer = client.Read(1);
      EXPECT_TRUE(answer.ended);
      EXPECT_EQ(answer.stdout_bytes, "");
    } else {
      client.Close();
    }
    EXPECT_TRUE(testing::NoProcessNamedWithin(tag, seconds(3)));
    EXPECT_LT(Clock::now() - start, seconds(3));
  }
}

// A client that has sent its whole request may end its sending side and
// wait for the answer, before its program starts or while it runs; the
// responder waits for the program without spinning on the ended side.
TEST_F(ResponderTest, AnswersAClientThatEndsItsSendingSide) {
  Start();
  for (const std::string query : {"fine", "sleep500"}) {
    Client client(port_);
    client.SendRequest(1, query, "posted", /*keep=*/true);
    client.EndSending();
    const auto cpu_before = ProcessCpuTime();
    const ResponderAnswer answer = client.Read(1);
    EXPECT_LT(ProcessCpuTime() - cpu_before, std::chrono::milliseconds(250)) << query;
    EXPECT_TRUE(answer.ended) << query;
    EXPECT_NE(answer.stdout_bytes.find("ok " + query), std::string::npos) << answer.stdout_bytes;
    EXPECT_TRUE(client.ClosedWithin(seconds(5)));
  }
}

TEST_F(ResponderTest, BusyProgramsTurnFurtherRequestsAwayWith503) {
  Start([](ServerConfig& config) {
    // One program may run and none may queue, so while the first sleeps the next request has
    // nowhere to wait.
    config.limits.runningCap = 1;
    config.limits.queueCap = 0;
  });
  Client first(port_);
  first.SendRequest(1, "sleep800");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(StartsWith(Ask("fine").stdout_bytes, "Status: 503 "));
  EXPECT_TRUE(StartsWith(first.Read(1).stdout_bytes, "Status: 200 "));
}

TEST_F(ResponderTest, ConnectionsPastTheLimitWaitUntilOneEnds) {
  Start([](ServerConfig& config) { config.limits.maxConnections = 1; });
  Client kept(port_);
  // `keep` leaves this connection open and idle after its answer, so it goes on using up the
  // single one allowed.
  kept.SendRequest(1, "fine", "", /*keep=*/true);
  EXPECT_TRUE(StartsWith(kept.Read(1).stdout_bytes, "Status: 200 "));
  Client waiting(port_);
  // Connecting works even at the limit, because the kernel completes it; the request then sits
  // unread until `kept` closes.
  ASSERT_TRUE(waiting.ok());
  waiting.SendRequest(1, "fine");
  EXPECT_FALSE(waiting.HearsWithin(std::chrono::milliseconds(300)));
  kept.Close();
  EXPECT_TRUE(StartsWith(waiting.Read(1).stdout_bytes, "Status: 200 "));
}

TEST_F(ResponderTest, StoppingFinishesTheRequestsInFlightAndTakesNoMore) {
  Start();
  Client running(port_);
  running.SendRequest(1, "sleep700");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = Clock::now();
  Stop();
  // About 500 ms of the program's sleep remain when Stop begins; 300 leaves room for slow timing
  // yet shows that Stop waited.
  EXPECT_GT(Clock::now() - start, std::chrono::milliseconds(300));
  // Serve has already returned, but the answer it sent still waits in this client's socket buffer.
  EXPECT_NE(running.Read(1).stdout_bytes.find("ok sleep700"), std::string::npos);
  EXPECT_FALSE(Client(port_).ok());
}

}  // namespace
}  // namespace host::fastcgi
