// The three gateway programs served for real, by webcraft-serve and by each
// standard web server in the configurations of host/deploy: requests go over
// loopback HTTP to the server, which runs the built programs. Every server
// must give the same answers.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "host/testing/deployed_server.h"
#include "host/testing/http_client.h"
#include "host/testing/processes.h"
#include "host/testing/test_server.h"

namespace host::testing {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// The program deadline in every configuration, so that a hanging program
// costs a test seconds, not the default half a minute.
constexpr auto kDeadline = seconds(2);

// What the suite needs of a server, whichever it is.
class Frontend {
 public:
  // The fixture deletes its server through this base, so the destructor has to be virtual for the
  // server behind it to be shut down.
  virtual ~Frontend() = default;
  // Empty once the server has started. SetUp checks it before a test sends anything.
  virtual const std::string& error() const = 0;
  virtual uint16_t port() const = 0;
  virtual std::string doc_root() const = 0;
  virtual bool TempRootIsEmpty() const = 0;
  /// Whether the server's log shows `text` (soon), for a server whose log
  /// the suite reads.
  virtual bool AccessLogHas(const std::string& text) const = 0;
};

// Puts a server class behind Frontend. The two server classes need no common base, only methods of
// these names, and a missing one shows when the template is compiled.
template <typename Server>
class FrontendOf : public Frontend {
 public:
  // Passes on whatever the server's own constructor takes: the kind's name for a DeployedServer, a
  // function that adjusts the configuration for a TestServer.
  template <typename... Args>
  explicit FrontendOf(Args&&... args) : server_(std::forward<Args>(args)...) {}
  const std::string& error() const override { return server_.error(); }
  uint16_t port() const override { return server_.port(); }
  std::string doc_root() const override { return server_.doc_root(); }
  bool TempRootIsEmpty() const override { return server_.TempRootIsEmpty(); }
  bool AccessLogHas(const std::string& text) const override {
    // The call is compiled only for a server class that has such a method. For the others the
    // answer is false, which says nothing about their logs, so a test has to look at GetParam()
    // before it expects true.
    if constexpr (requires { server_.AccessLogHas(text); }) return server_.AccessLogHas(text);
    return false;
  }

 private:
  Server server_;
};

// Every kind but "webcraft-serve" is taken as the name of a deployed server. The object comes back
// even when the start failed; the caller learns of that from error().
std::unique_ptr<Frontend> StartFrontend(const std::string& kind) {
  if (kind != "webcraft-serve") return std::make_unique<FrontendOf<DeployedServer>>(kind);
  return std::make_unique<FrontendOf<TestServer>>([](ServerConfig& config) {
    // The tests look for this administrator address in pages from every server, so the deployed
    // configurations have to name the same one.
    config.gateway.settings.serverAdmin = "webmaster@example.org";
    config.gateway.limits.deadline = kDeadline;
  });
}

class EndToEndTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    server_ = StartFrontend(GetParam());
    ASSERT_EQ(server_->error(), "");
  }
  // A server may answer a moment before its adapter has cleaned up.
  void TearDown() override {
    const auto until = Clock::now() + seconds(5);
    while (!server_->TempRootIsEmpty() && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(server_->TempRootIsEmpty());
  }
  uint16_t port() const { return server_->port(); }
  /// The web server runs the programs itself, as CGI programs: no server
  /// of ours stands between, so the deadline and the clean-up of what a
  /// program leaves running are the web server's (and the test program,
  /// which reads only a profile, has none).
  bool RunsProgramsDirectly() const { return GetParam().ends_with("-direct"); }

  // The body goes out as it is, so the caller encodes it: "+" for a space, "%28" for a
  // parenthesis.
  HttpReply PostForm(const std::string& target, const std::string& body) {
    return Post(port(), target, "application/x-www-form-urlencoded", body);
  }
  std::unique_ptr<Frontend> server_;
};

// GoogleTest takes only letters, digits and underscores in a parameter's name, so "webcraft-serve"
// becomes "webcraft_serve". Names must stay distinct after this change.
std::string ConfigurationName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

// The text must not occur in any value a test sends, or the value would end there. In the body two
// more hyphens precede it, so a delimiter line starts with six.
constexpr char kBoundary[] = "----webcraftBoundary7MA4YWxk";

// One form field, from its delimiter to the line break after its value. That break belongs to the
// next delimiter, not to the value, so parts can simply be joined. The name is not escaped and
// must hold no quote.
std::string Part(const std::string& name, const std::string& value) {
  return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
         "\"\r\n\r\n" + value + "\r\n";
}

std::string Multipart(const std::string& parts) { return parts + "--" + kBoundary + "--\r\n"; }

std::string MultipartType() { return std::string("multipart/form-data; boundary=") + kBoundary; }

// Chunk sizes are written in hexadecimal without a prefix: 20 becomes "14".
std::string ToHex(std::size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The programs hold the port in 16 bits; a higher one is left out.
std::string ExpectedPortText(uint16_t port) { return port <= 32767 ? std::to_string(port) : "-1"; }

// Decodes to the same fields as the multipart order in the test below, with "topping" given twice,
// so that one set of checks fits both encodings.
const char kOrder[] =
    "name=Ann+Baker&address=1+Main+St&phone=555-0100&city=Pasadena+%28free+delivery%29"
    "&topping=pepperoni&topping=sausage";

TEST_P(EndToEndTest, PizzaServesItsOrderForm) {
  const HttpReply reply = Get(port(), "/cgi-win/pizza.exe");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(Contains(*reply.Header("Content-Type"), "text/html"));
  // The form has to post back to the path it was fetched from, so the program must have been told
  // its own URL path correctly.
  EXPECT_TRUE(Contains(reply.body, "<FORM METHOD=\"POST\" ACTION=\"/cgi-win/pizza.exe\">"));
  EXPECT_TRUE(Contains(reply.body, "NAME=\"topping\" VALUE=\"anchovies\""));
}

TEST_P(EndToEndTest, PizzaConfirmsAnOrderHoweverItIsSent) {
  const std::string multipart =
      Multipart(Part("name", "Ann Baker") + Part("address", "1 Main St") +
                Part("phone", "555-0100") + Part("city", "Pasadena (free delivery)") +
                Part("topping", "pepperoni") + Part("topping", "sausage"));
  const std::string order = kOrder;
  const std::string chunked =
      "POST /cgi-win/pizza.exe HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n" +
      ToHex(20) + "\r\n" + order.substr(0, 20) + "\r\n" + ToHex(order.size() - 20) + "\r\n" +
      order.substr(20) + "\r\n0\r\n\r\n";
  for (const HttpReply& reply :
       {PostForm("/cgi-win/pizza.exe", kOrder),
        Post(port(), "/cgi-win/pizza.exe", MultipartType(), multipart), Fetch(port(), chunked)}) {
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(Contains(reply.body, "<H1>Order Confirmation</H1>"));
    EXPECT_TRUE(Contains(reply.body, "          Name: Ann Baker\r\n"));
    EXPECT_TRUE(Contains(reply.body, "      Toppings: pepperoni, sausage\r\n")) << reply.body;
  }
}

TEST_P(EndToEndTest, PizzaRejectsAnIncompleteOrderAndFailsOnAMissingField) {
  // "+++" decodes to three spaces: the field is there but blank, which the program answers with a
  // page of its own and status 200. The second request has no city field at all, which ends the
  // program with an error and gives 500.
  const HttpReply rejected =
      PostForm("/cgi-win/pizza.exe", "name=+++&address=a&phone=p&city=Arcadia+%28%241.00%29");
  EXPECT_EQ(rejected.status, 200);
  EXPECT_TRUE(Contains(rejected.body, "Can't process your order"));
  EXPECT_TRUE(Contains(rejected.body, "you didn't fill in one of the fields"));

  const HttpReply failed = PostForm("/cgi-win/pizza.exe", "name=a&address=a&phone=p");
  EXPECT_EQ(failed.status, 500);
  EXPECT_TRUE(Contains(failed.body, "webmaster@example.org")) << failed.body;
  // webcraft-serve's log says why, as the page does.
  if (GetParam() == "webcraft-serve") {
    EXPECT_TRUE(server_->AccessLogHas("\"POST /cgi-win/pizza.exe HTTP/1.1\" 500 "));
    // The line break in the text pins the note to the end of its log line, so a "[connection ended
    // early]" after it would fail the check.
    EXPECT_TRUE(server_->AccessLogHas("exit 1: no form field named \"city\"\n"));
  }
}

TEST_P(EndToEndTest, VarviewSendsAnEmptySelectorToItsUsageDocument) {
  // No path after the program and a lone "/" both count as an empty selector.
  for (const char* target : {"/cgi-win/varview.exe", "/cgi-win/varview.exe/"}) {
    const HttpReply reply = Get(port(), target);
    EXPECT_EQ(reply.status, 302) << target;
    // Header answers an optional, so a missing Location fails the comparison.
    EXPECT_EQ(reply.Header("Location"), "/varview.htm");
  }
}

TEST_P(EndToEndTest, VarviewShowsWhatTheServerToldIt) {
  // Apache takes the server port from the Host header, as a browser sends it.
  const HttpReply cgi =
      Fetch(port(), "GET /cgi-win/varview.exe/CGI?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                        std::to_string(port()) + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(cgi.status, 200);
  EXPECT_EQ(cgi.Header("X-Script-name"), "Webcraft Varview 1.1");
  for (const std::string& line : std::vector<std::string>{
           "Selector: <B>cgi</B>", "Request Method: </I>GET",
           "Executable Path: </I>/cgi-win/varview.exe", "Logical Path: </I>/CGI",
           "Query String: </I>x=1", "Server Port: </I>" + ExpectedPortText(port()),
           "Server Admin: </I>webmaster@example.org", "Remote Address: </I>127.0.0.1",
           "Physical Path: </I>" + server_->doc_root() + "/CGI", "Debug Mode: </I>no"})
    EXPECT_TRUE(Contains(cgi.body, line)) << line;

  const HttpReply headers =
      Fetch(port(),
            "GET /cgi-win/varview.exe/headers HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            "Accept: text/html, text/plain;q=0.5\r\nX-Trace: abc\r\n"
            "Authorization: Basic c2VjcmV0\r\n\r\n");
  EXPECT_EQ(headers.status, 200);
  EXPECT_TRUE(Contains(headers.body, "<LI>text/html\r\n"));
  EXPECT_TRUE(Contains(headers.body, "<LI>text/plain (q=0.5)"));
  EXPECT_TRUE(Contains(headers.body, "X-Trace: </I>abc"));
  EXPECT_FALSE(Contains(headers.body, "c2VjcmV0"));
}

TEST_P(EndToEndTest, VarviewPassesItsNonParsedPageOnAndRefusesUnknownSelectors) {
  const HttpReply transparent = Get(port(), "/cgi-win/varview.exe/transparent");
  EXPECT_EQ(transparent.status, 200);
  // The program writes this page's headers itself, so this one shows that they reached the client.
  EXPECT_EQ(transparent.Header("MIME-Version"), "1.0");
  EXPECT_TRUE(Contains(transparent.body, "This was returned transparently."));
  EXPECT_EQ(Get(port(), "/cgi-win/varview.exe/nonsense").status, 404);
}

TEST_P(EndToEndTest, FormValuesOfEveryKindReadBackExactly) {
  const std::string external(300, 'e');
  const std::string huge(70000, 'h');
  const std::string with_newline = "line one\r\nline two";
  const std::string leading = "   three spaces first";
  const std::string before = Part("short", "plain") + Part("external", external) +
                             Part("newline", with_newline) + Part("leading", leading);
  const std::string huge_head =
      std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"huge\"\r\n\r\n";
  const std::string body = Multipart(before + huge_head + huge + "\r\n");
  const std::size_t huge_offset = before.size() + huge_head.size();

  const HttpReply reply = Post(port(), "/cgi-win/varview.exe/form", MultipartType(), body);
  EXPECT_EQ(reply.status, 200);
  for (const std::string& line : std::vector<std::string>{
           "short: </I>plain\r\n", "external: </I>" + external + "\r\n",
           "newline: </I>" + with_newline + "\r\n", "leading: </I>" + leading + "\r\n"})
    EXPECT_TRUE(Contains(reply.body, line)) << line.substr(0, 40);
  EXPECT_TRUE(Contains(reply.body, "Form Fields &gt; 64KB:"));
  EXPECT_TRUE(
      Contains(reply.body, "huge: </I>Offset=" + std::to_string(huge_offset) + ", Length=70000"))
      << reply.body.substr(reply.body.find("64KB"), 200);
}

TEST_P(EndToEndTest, SampleGreetsAndHeadSendsNoBody) {
  const HttpReply get = Get(port(), "/cgi-win/sample.exe");
  EXPECT_EQ(get.status, 200);
  EXPECT_TRUE(Contains(get.body, "Hello from Webcraft!<P>"));
  // On one connection: a body after the HEAD answer would be read as the
  // start of the next response.
  Connection connection(port());
  connection.Send(
      "HEAD /cgi-win/sample.exe HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
      "GET /cgi-win/sample.exe HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const HttpReply head = connection.Read(/*head_only=*/true);
  EXPECT_EQ(head.status, 200);
  // Apache leaves the length out of a HEAD answer; one that is sent is right.
  EXPECT_EQ(head.Header("Content-Length").value_or(std::to_string(get.body.size())),
            std::to_string(get.body.size()));
  const HttpReply after = connection.Read();
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, get.body);
}

TEST_P(EndToEndTest, HangingAndCrashingProgramsGiveGatewayErrorsAndLeaveNothing) {
  if (RunsProgramsDirectly()) GTEST_SKIP() << "no deadline of ours in " << GetParam();
  // The same outcome gives the same answer from every front end.
  const HttpReply crashed = Get(port(), "/cgi-win/fault.exe?crash");
  EXPECT_EQ(crashed.status, 502);
  EXPECT_TRUE(Contains(crashed.body, "The program fault ended abnormally.")) << crashed.body;
  const std::string tag = UniqueTag("e2ehang");
  const auto start = Clock::now();
  EXPECT_EQ(Get(port(), "/cgi-win/fault.exe?hang-child=" + tag).status, 504);
  EXPECT_LT(Clock::now() - start, kDeadline + seconds(5));
  EXPECT_TRUE(NoProcessNamedWithin(tag, seconds(3)));
}

TEST_P(EndToEndTest, AClientThatHangsUpMidRunLeavesNothingBehind) {
  if (RunsProgramsDirectly()) GTEST_SKIP() << "no deadline of ours in " << GetParam();
  const std::string tag = UniqueTag("e2eleft");
  {
    Connection connection(port());
    ASSERT_TRUE(connection.Send("GET /cgi-win/fault.exe?hang-child=" + tag +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(ProcessNamedWithin(tag, seconds(10)));
  }
  // Servers that notice the hang-up stop the program at once; the others
  // let it run to its deadline. Either way, nothing outlives it.
  EXPECT_TRUE(NoProcessNamedWithin(tag, kDeadline + seconds(5)));
}

// The documents are the standard servers' own business; webcraft-serve's
// are checked here.
using ServeEndToEndTest = EndToEndTest;

TEST_P(ServeEndToEndTest, DocumentsComeOnlyFromTheDocumentRoot) {
  const HttpReply index = Get(port(), "/");
  EXPECT_EQ(index.status, 200);
  EXPECT_TRUE(Contains(index.body, "test index"));
  EXPECT_TRUE(Contains(index.Header("Content-Type").value_or(""), "text/html"));
  std::filesystem::create_symlink("/etc/passwd", server_->doc_root() + "/passwd.htm");
  // Files in the program folder are never documents, however the path is spelt.
  std::filesystem::create_directory(server_->doc_root() + "/cgi-win");
  std::ofstream(server_->doc_root() + "/cgi-win/pizza.ini") << "secret";
  for (const char* target :
       {"/missing.htm", "/passwd.htm", "/../etc/passwd", "/%2e%2e/etc/passwd", "/cgi-win/pizza",
        "/cgi-win/cat.exe", "/cgi-win/..%2fbin%2fsh.exe", "/cgi-win/pizza.ini",
        "//cgi-win/pizza.ini", "/%2Fcgi-win/pizza.ini", "/%2fcgi-win%2fpizza.ini"})
    EXPECT_EQ(Get(port(), target).status, 404) << target;
  EXPECT_EQ(Post(port(), "/index.htm", "text/plain", "x").status, 405);
}

// Each of these would be served if dot segments or hidden names went
// unchecked: a file beside the root, reached by climbing one or many levels
// (past "/" and down again by its full path), and hidden files inside it.
TEST_P(ServeEndToEndTest, NoDotSegmentOrHiddenNameReachesAFile) {
  const std::filesystem::path root = std::filesystem::canonical(server_->doc_root());
  std::ofstream(root.parent_path() / "outside.htm") << "outside the root";
  std::ofstream(root / ".secret") << "hidden";
  std::filesystem::create_directory(root / ".private");
  std::ofstream(root / ".private" / "page.htm") << "hidden folder";
  std::filesystem::create_directory(root / "sub");
  std::ofstream(root / "sub" / "page.htm") << "in sub";
  EXPECT_EQ(Get(port(), "/sub/page.htm").status, 200);
  std::string climb;
  for (int i = 0; i < 12; ++i) climb += "/..";
  const std::vector<std::string> targets = {"/../outside.htm",
                                            "/sub/../../outside.htm",
                                            "/sub/%2e%2e/%2E%2E/outside.htm",
                                            climb + root.parent_path().string() + "/outside.htm",
                                            "/.secret",
                                            "/sub/../.secret",
                                            "/.private/page.htm",
                                            "/./.private/page.htm"};
  for (const std::string& target : targets) EXPECT_EQ(Get(port(), target).status, 404) << target;
}

// The build defines WEBCRAFT_E2E_SERVERS as a comma-separated list of string literals, the kinds
// that StartFrontend takes.
INSTANTIATE_TEST_SUITE_P(Servers, EndToEndTest,
                         ::testing::ValuesIn(std::vector<std::string>{WEBCRAFT_E2E_SERVERS}),
                         ConfigurationName);
// The alias shares the fixture but gives its tests a suite name of their own, so they run for this
// one server only.
INSTANTIATE_TEST_SUITE_P(Serve, ServeEndToEndTest, ::testing::Values("webcraft-serve"),
                         ConfigurationName);

}  // namespace
}  // namespace host::testing
