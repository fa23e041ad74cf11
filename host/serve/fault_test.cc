// The server against programs and clients that misbehave: every fault must
// end in a clear status, no process may outlive its request, and no request
// directory may be left behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "host/testing/full_folder.h"
#include "host/testing/http_client.h"
#include "host/testing/processes.h"
#include "host/testing/test_server.h"

namespace host::testing {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

class FaultTest : public ::testing::Test {
 protected:
  void Start(const std::function<void(ServerConfig&)>& adjust = {}) {
    server_ = std::make_unique<TestServer>([&](ServerConfig& config) {
      config.gateway.limits.deadline = milliseconds(1000);
      config.gateway.limits.killGrace = milliseconds(500);
      config.gateway.limits.maxOutputBytes = 4u << 20;
      config.limits.maxBodyBytes = 100000;
      if (adjust) adjust(config);
    });
    ASSERT_TRUE(server_->started()) << server_->error();
  }
  void TearDown() override {
    if (server_) {
      EXPECT_TRUE(server_->TempRootIsEmpty());
    }
  }
  uint16_t port() const { return server_->port(); }
  std::unique_ptr<TestServer> server_;
};

struct ProgramCase {
  std::string query;
  int status;
  std::string body_part;  // expected inside the body
};

TEST_F(FaultTest, EveryProgramFaultEndsInAClearStatus) {
  Start();
  const ProgramCase cases[] = {
      {"fine", 200, "ok fine"},
      {"exit3", 200, "ok exit3"},  // a response is a response; the status is only logged
      {"crash", 502, "ended abnormally"},
      {"nothing", 502, ""},
      {"nofile", 502, ""},
      {"badheaders", 502, ""},
      {"badstatus", 502, ""},
      {"hugeheaders", 502, ""},
      {"toobig", 502, "too large"},
      {"lf", 404, "lf body"},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.query);
    const HttpReply reply = Get(port(), "/cgi-win/fault.exe?" + c.query);
    EXPECT_EQ(reply.status, c.status) << reply.statusLine << "|" << reply.body.size();
    EXPECT_NE(reply.body.find(c.body_part), std::string::npos) << reply.body;
  }
}

TEST_F(FaultTest, ProgramFramingHeadersAreReplacedByTheServersOwn) {
  Start();
  const HttpReply reply = Get(port(), "/cgi-win/fault.exe?framing");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "hello framing");
  EXPECT_EQ(reply.Header("Content-Length"), "13");
  EXPECT_FALSE(reply.Header("Transfer-Encoding"));
}

TEST_F(FaultTest, NonParsedResponseKeepsItsStatusAndHeaders) {
  Start();
  const HttpReply reply = Get(port(), "/cgi-win/fault.exe?nph");
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.Header("X-From"), "nph");
  EXPECT_EQ(reply.body, "made");
}

TEST_F(FaultTest, LargeOutputIsStreamedWhole) {
  Start();
  const HttpReply reply = Get(port(), "/cgi-win/fault.exe?big");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.size(), 3u << 20);
  EXPECT_EQ(reply.body.find_first_not_of('b'), std::string::npos);
}

TEST_F(FaultTest, HangingProgramsGet504AndLeaveNoProcess) {
  Start();
  const std::string tag = UniqueTag("hang");
  for (const std::string& query :
       {std::string("hang"), std::string("hang-hard"), "hang-child=" + tag}) {
    SCOPED_TRACE(query);
    const auto start = Clock::now();
    const HttpReply reply = Get(port(), "/cgi-win/fault.exe?" + query);
    EXPECT_EQ(reply.status, 504);
    // Deadline plus the grace before SIGKILL, with room for a slow machine.
    EXPECT_LT(Clock::now() - start, seconds(5));
  }
  EXPECT_TRUE(NoProcessNamedWithin(tag, seconds(3)));
}

TEST_F(FaultTest, ChildLeftByAFinishedProgramIsKilled) {
  Start();
  const std::string tag = UniqueTag("left");
  EXPECT_EQ(Get(port(), "/cgi-win/fault.exe?leave-child=" + tag).status, 200);
  EXPECT_TRUE(NoProcessNamedWithin(tag, seconds(3)));
}

// A client that goes away while its program runs: the program is stopped
// and its directory removed at once, not at the deadline.
TEST_F(FaultTest, ProgramOfAClientThatLeftIsStoppedAtOnce) {
  Start([](ServerConfig& config) { config.gateway.limits.deadline = seconds(20); });
  const std::string tag = UniqueTag("gone");
  {
    Connection leaving(port());
    leaving.Send("GET /cgi-win/fault.exe?hang-child=" + tag + " HTTP/1.1\r\nHost: h\r\n\r\n");
    std::this_thread::sleep_for(milliseconds(300));  // the program is running
  }
  const auto start = Clock::now();
  EXPECT_TRUE(NoProcessNamedWithin(tag, seconds(3)));
  while (!server_->TempRootIsEmpty() && Clock::now() - start < seconds(3))
    std::this_thread::sleep_for(milliseconds(20));
  EXPECT_LT(Clock::now() - start, seconds(3));
}

TEST_F(FaultTest, BodiesOverTheLimitGet413) {
  Start();
  const std::string big(100001, 'x');
  EXPECT_EQ(Post(port(), "/cgi-win/fault.exe", "text/plain", big).status, 413);
  // Without a stated length the limit is found while reading.
  std::string chunked =
      "POST /cgi-win/fault.exe HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 30; ++i) chunked += "1000\r\n" + std::string(0x1000, 'y') + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_EQ(Fetch(port(), chunked).status, 413);
  EXPECT_EQ(Post(port(), "/cgi-win/fault.exe", "text/plain", std::string(100000, 'x')).status, 200);
  // A client that asks first is refused before it sends the body.
  Connection asking(port());
  asking.Send(
      "POST /cgi-win/fault.exe HTTP/1.1\r\nHost: h\r\nContent-Length: 200000\r\n"
      "Expect: 100-continue\r\n\r\n");
  const HttpReply refused = asking.Read();
  EXPECT_EQ(refused.status, 413) << refused.statusLine;
}

TEST_F(FaultTest, BodiesPastTheDiskBudgetGet503) {
  Start([](ServerConfig& config) { config.limits.maxBodyDisk = 60000; });
  // One body holds most of the budget while its sender pauses.
  Connection holding(port());
  holding.Send("POST /cgi-win/fault.exe HTTP/1.1\r\nHost: h\r\nContent-Length: 50001\r\n\r\n" +
               std::string(50000, 'a'));
  HttpReply refused;
  for (int i = 0; i < 50 && refused.status != 503; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
    refused = Post(port(), "/cgi-win/fault.exe", "text/plain", std::string(20000, 'b'));
  }
  EXPECT_EQ(refused.status, 503);
  holding.Send("a");
  EXPECT_EQ(holding.Read().status, 200);
  // The budget is given back with the request.
  EXPECT_EQ(Post(port(), "/cgi-win/fault.exe", "text/plain", std::string(50000, 'c')).status, 200);
}

TEST_F(FaultTest, HeadLimitsAndAmbiguousFramingAreRefused) {
  Start([](ServerConfig& config) {
    config.limits.maxRequestTarget = 2000;
    config.limits.maxHeaderCount = 20;
    config.limits.maxHeaderBytes = 4000;
  });
  auto request = [](const std::string& target, const std::string& extra) {
    return "GET " + target + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + extra + "\r\n";
  };
  std::string many;
  for (int i = 0; i < 25; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
  struct {
    std::string raw;
    int status;
  } cases[] = {
      {request("/cgi-win/fault.exe?" + std::string(2100, 'q'), ""), 414},
      {request("/", many), 431},
      {request("/", "X-Big: " + std::string(5000, 'b') + "\r\n"), 431},
      {request("/cgi-win/fault.exe", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n"), 400},
      {request("/cgi-win/fault.exe", "Content-Length: 3\r\nContent-Length: 3\r\n") + "abc", 400},
      {request("/cgi-win/fault.exe", "Transfer-Encoding: gzip\r\n"), 501},
      // Lines the library would report as other lines than a proxy read:
      // folded ones (this one it takes for a Content-Length) and NULs.
      {request("/", "X-A: a\r\n bcd: e\r\n"), 400},
      {request("/cgi-win/fault.exe", "Content-Lengt: 5\r\n h\r\n") + "hello", 400},
      {request("/", "X-A: a\0b\r\n"s), 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nX-A: a\0b\r\n\r\n"s, 400},
      {request("/", "X-A: a\x01b\r\n"), 400},
      {request("/", "X(A): a\r\n"), 400},
      // ...but plain lines pass, whatever their ends and spaces.
      {request("/", "X-A: a\tb  \r\nX-B:\r\nX-C: \t c\r\n"), 200},
      {"GET / HTTP/1.1\nHost: h\nConnection: close\nX-A: a\nX-B:\n\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw.substr(0, 60));
    EXPECT_EQ(Fetch(port(), c.raw).status, c.status);
  }
}

// RFC 9112 sections 3.2 and 6.3: a request without a Host it must have, with
// two of them, or with a length no parser can trust gets one plain 400 and
// no more, so that nothing is left on the connection to be read as another
// response.
TEST_F(FaultTest, MalformedFramingGetsOneWholeAnswerThenTheEnd) {
  Start();
  auto post = [](const std::string& length) {
    return "POST /cgi-win/fault.exe HTTP/1.1\r\nHost: h\r\nContent-Length: " + length +
           "\r\n\r\nabc";
  };
  struct {
    std::string raw;
    int status;
    bool closes;
  } cases[] = {
      {post("0x10"), 400, true},
      {post("-1"), 400, true},
      {post("+3"), 400, true},
      {post("3"), 200, false},
      {"GET / HTTP/1.1\r\n\r\n", 400, true},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400, false},
      {"GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\nConnection: close\r\n\r\n", 400, true},
      {"GET / HTTP/1.0\r\n\r\n", 200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    Connection connection(port());
    ASSERT_TRUE(connection.Send(c.raw));
    const HttpReply reply = connection.Read();
    EXPECT_EQ(reply.status, c.status) << reply.statusLine;
    EXPECT_EQ(reply.body.find("HTTP/1."), std::string::npos) << reply.body;
    const std::optional<std::string> rest =
        connection.RestUntilClosed(milliseconds(c.closes ? 3000 : 300));
    if (c.closes) {
      EXPECT_EQ(rest, std::string());
    } else {
      EXPECT_FALSE(rest) << "closed after " << *rest;
    }
  }
}

TEST_F(FaultTest, SlowClientsAreCutOff) {
  Start([](ServerConfig& config) {
    config.limits.slow.headerDeadline = milliseconds(800);
    config.limits.slow.bodyGrace = milliseconds(500);
    config.limits.slow.minBodyBytesPerSecond = 10000;
  });
  Connection headers(port());
  ASSERT_TRUE(headers.Send("GET / HTTP/1.1\r\nHost: h\r\n"));
  Connection body(port());
  ASSERT_TRUE(
      body.Send("POST /cgi-win/fault.exe HTTP/1.1\r\nHost: h\r\nContent-Length: 50000\r\n\r\n"));
  // Both keep sending a little, so neither is ever idle.
  bool header_cut = false, body_cut = false;
  for (int i = 0; i < 40 && !(header_cut && body_cut); ++i) {
    header_cut = header_cut || !headers.Send("X: y\r\n") || headers.ClosedWithin(milliseconds(50));
    body_cut = body_cut || !body.Send("z") || body.ClosedWithin(milliseconds(50));
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_TRUE(header_cut);
  EXPECT_TRUE(body_cut);
}

TEST_F(FaultTest, IdleKeptAliveConnectionIsClosed) {
  Start([](ServerConfig& config) { config.limits.slow.keepAliveIdle = milliseconds(1000); });
  Connection connection(port());
  // Answers decided from the head alone (a document, a refusal) keep the
  // connection open as well.
  for (const char* target : {"/", "/missing", "/cgi-win/nope.exe", "/cgi-win/fault.exe"}) {
    SCOPED_TRACE(target);
    connection.Send(std::string("GET ") + target + " HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_NE(connection.Read().status, 0);
  }
  EXPECT_FALSE(connection.ClosedWithin(milliseconds(300)));
  EXPECT_TRUE(connection.ClosedWithin(seconds(5)));
}

TEST_F(FaultTest, ConnectionsBeyondTheLimitAreTurnedAway) {
  // The limit on all connections, and the one on a single address (every
  // connection of the test comes from 127.0.0.1).
  const std::function<void(ServerConfig&)> limits[] = {
      [](ServerConfig& config) { config.limits.maxConnections = 2; },
      [](ServerConfig& config) { config.limits.maxConnectionsPerIp = 2; },
  };
  for (const auto& limit : limits) {
    server_.reset();
    Start(limit);
    auto first = std::make_unique<Connection>(port());
    Connection second(port());
    first->Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_EQ(first->Read().status, 200);  // both are open now
    second.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_EQ(second.Read().status, 200);
    Connection third(port());
    EXPECT_TRUE(third.ClosedWithin(seconds(3)));
    first.reset();
    HttpReply reply;
    for (int i = 0; i < 50 && reply.status != 200; ++i) {  // until the close is seen
      std::this_thread::sleep_for(milliseconds(20));
      reply = Get(port(), "/");
    }
    EXPECT_EQ(reply.status, 200);
  }
}

// The client asks for a document far larger than the socket buffers hold
// and reads none of it for a while: past the send deadline its connection
// is cut, so it never gets the whole document.
TEST_F(FaultTest, ClientsThatReadTooSlowlyAreCutOff) {
  Start([](ServerConfig& config) {
    config.limits.slow.sendGrace = milliseconds(300);
    config.limits.slow.minSendBytesPerSecond = 64u << 20;  // deadline: 0.3 s + 0.375 s
  });
  const std::size_t size = 24u << 20;
  std::ofstream(server_->doc_root() + "/large.bin", std::ios::binary) << std::string(size, 'L');
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET /large.bin HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::this_thread::sleep_for(milliseconds(1500));  // the slow reader's stall
  std::size_t received = 0;
  char block[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = recv(fd, block, sizeof block, 0);
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  close(fd);
  EXPECT_GT(received, 0u);
  EXPECT_LT(received, size);
}

TEST_F(FaultTest, BusyServerAnswers503WithRetryAfter) {
  Start([](ServerConfig& config) {
    config.limits.runningCap = 1;
    config.limits.queueCap = 0;
    config.gateway.limits.deadline = seconds(10);
  });
  std::thread slow([&] { Get(port(), "/cgi-win/fault.exe?sleep2000"); });
  HttpReply reply;
  // Bounded wait until the slow request holds the only place.
  for (int i = 0; i < 90 && reply.status != 503; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
    reply = Get(port(), "/cgi-win/fault.exe?quick");
  }
  slow.join();
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.Header("Retry-After"), "1");
}

// A full temp root frees up as the requests in flight end, as a busy
// server does: a GET and a POST alike are asked to come back.
TEST_F(FaultTest, AFullTempRootAsksToTryAgain) {
  FullFolder full;
  if (!full.mounted()) GTEST_SKIP() << "no tmpfs of the test's own here (it needs root)";
  Start([&](ServerConfig& config) { config.gateway.tempRoot = full.path() + "/requests"; });
  // Filled before any request: a request just answered gives its files
  // back after its answer, and could free room for the next.
  ASSERT_TRUE(full.Fill());
  for (const HttpReply& reply :
       {Get(port(), "/cgi-win/fault.exe?fine"),
        Post(port(), "/cgi-win/fault.exe?fine", "application/x-www-form-urlencoded", "name=Al")}) {
    EXPECT_EQ(reply.status, 503) << reply.body;
    EXPECT_EQ(reply.Header("Retry-After"), "1");
  }
  full.Free();
  EXPECT_EQ(Get(port(), "/cgi-win/fault.exe?fine").status, 200);
  server_.reset();  // before its temp root goes
}

TEST_F(FaultTest, ManyConcurrentRequestsAreAllAnsweredCorrectly) {
  Start([](ServerConfig& config) { config.limits.runningCap = 4; });
  constexpr int kConnections = 32, kPerConnection = 200 / kConnections + 1;
  std::atomic<int> right{0}, total{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&, c] {
      Connection connection(port());
      for (int r = 0; r < kPerConnection && total.fetch_add(1) < 200; ++r) {
        const std::string id = "sleep5-" + std::to_string(c) + "-" + std::to_string(r);
        connection.Send("GET /cgi-win/fault.exe?" + id + " HTTP/1.1\r\nHost: h\r\n\r\n");
        const HttpReply reply = connection.Read();
        if (reply.status == 200 && reply.body == "ok " + id + "\r\n") ++right;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(right.load(), 200);
}

}  // namespace
}  // namespace host::testing
