// The Windows builds of the gateway programs served for real: one server
// runs the native programs, another the Windows ones through Wine, and every
// request of the end-to-end cases must get the same answer from both, once
// what differs by nature (the request's own paths, the port, the clock) is
// set aside.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cgi/testing/scratch_directory.h"
#include "host/run/request_dir.h"
#include "host/run/wine_host.h"
#include "host/testing/http_client.h"
#include "host/testing/test_server.h"
#include "host/translate/wine_drive_z.h"

namespace host::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kBoundary[] = "----webcraftBoundary7MA4YWxk";

// One form-data part: delimiter line, header, blank line, value. The line end after the value
// belongs to the next delimiter, so a body made of parts still needs the closing delimiter, the
// boundary with "--" on both sides, which the callers append.
std::string Part(const std::string& name, const std::string& value) {
  return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
         "\"\r\n\r\n" + value + "\r\n";
}

std::string MultipartType() { return std::string("multipart/form-data; boundary=") + kBoundary; }

void AdjustForBoth(ServerConfig& config) {
  config.programs = {"sample", "pizza", "varview", "cgi_probe"};
  config.gateway.settings.serverAdmin = "webmaster@example.org";
  config.gateway.limits.deadline = 3s;
  config.gateway.limits.killGrace = 1s;
}

// The paths of the request's own files, the port and the times of day
// differ between the two runs by nature; everything else must not.
std::string Normalised(std::string text, uint16_t port) {
  static const std::regex kPathLine("(Physical Path|Output File|Content File): </I>[^\r\n]*");
  static const std::regex kTime("\\b[0-9]{1,2}:[0-9]{2} [AP]M\\b");
  text = std::regex_replace(text, kPathLine, "$1: </I>(path)");
  text = std::regex_replace(text, kTime, "(time)");
  const std::string port_text = std::to_string(port);
  for (std::size_t at = text.find(port_text); at != std::string::npos;
       at = text.find(port_text, at)) {
    text.replace(at, port_text.size(), "(port)");
  }
  return text;
}

// One request of the comparison. `contentType` and `body` are only used for a POST, and `name`
// tells in a failure message which case it was.
struct Exchange {
  const char* name;
  std::string method;  ///< "GET" or "POST"
  std::string target;
  std::string contentType;
  std::string body;
};

std::vector<Exchange> Exchanges() {
  const std::string order =
      "name=Ann+Baker&address=1+Main+St&phone=555-0100&city=Pasadena+%28free+delivery%29"
      "&topping=pepperoni&topping=sausage";
  const std::string multipart_order = Part("name", "Ann Baker") + Part("address", "1 Main St") +
                                      Part("phone", "555-0100") + Part("city", "Pasadena") +
                                      Part("topping", "pepperoni") + Part("topping", "sausage") +
                                      "--" + kBoundary + "--\r\n";
  const std::string fields = Part("short", "plain") + Part("external", std::string(300, 'e')) +
                             Part("huge", std::string(70000, 'h')) + "--" + kBoundary + "--\r\n";
  const std::string urlencoded = "application/x-www-form-urlencoded";
  return {
      {"order form", "GET", "/cgi-win/pizza.exe", "", ""},
      {"urlencoded order", "POST", "/cgi-win/pizza.exe", urlencoded, order},
      {"multipart order", "POST", "/cgi-win/pizza.exe", MultipartType(), multipart_order},
      {"rejected order", "POST", "/cgi-win/pizza.exe", urlencoded,
       "name=+++&address=a&phone=p&city=Arcadia"},
      {"error page", "POST", "/cgi-win/pizza.exe", urlencoded, "name=a&address=a&phone=p"},
      {"redirect", "GET", "/cgi-win/varview.exe", "", ""},
      {"cgi page", "GET", "/cgi-win/varview.exe/cgi?x=1", "", ""},
      {"headers page", "GET", "/cgi-win/varview.exe/headers", "", ""},
      {"form page", "POST", "/cgi-win/varview.exe/form", MultipartType(), fields},
      {"urlencoded form page", "POST", "/cgi-win/varview.exe/form", urlencoded,
       "a=1&b=" + std::string(300, 'x') + "&c=" + std::string(70000, 'y')},
      {"non-parsed page", "GET", "/cgi-win/varview.exe/transparent", "", ""},
      {"unknown selector", "GET", "/cgi-win/varview.exe/nonsense", "", ""},
      {"greeting", "GET", "/cgi-win/sample.exe", "", ""},
  };
}

HttpReply Send(uint16_t port, const Exchange& exchange) {
  if (exchange.method == "GET") return Get(port, exchange.target);
  return Post(port, exchange.target, exchange.contentType, exchange.body);
}

// Processes whose command line names `needle`: a program run left behind.
std::vector<std::string> ProcessesNaming(const std::string& needle) {
  std::vector<std::string> found;
  DIR* proc = opendir("/proc");
  // An answer that isn't empty, so that a test expecting no processes fails here instead of
  // passing without having looked.
  if (proc == nullptr) return {"(no /proc)"};
  while (dirent* entry = readdir(proc)) {
    // Entries of /proc that aren't processes have no such file; the stream then fails to open and
    // `line` stays empty.
    std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
    std::string line;
    // The arguments are separated by null bytes, which getline keeps, so the search below covers
    // them all up to a first newline.
    std::getline(file, line, '\n');
    if (line.find(needle) != std::string::npos) found.push_back(entry->d_name);
  }
  closedir(proc);
  return found;
}

// Wine's processes of `prefix`, which belong to the prefix's owner.
std::vector<pid_t> WineOf(const std::string& prefix) {
  struct stat info {};
  if (stat(prefix.c_str(), &info) != 0) return {};
  return ProcessesOfPrefix(prefix, info.st_uid);
}

pid_t WineserverOf(const std::string& prefix) {
  for (const pid_t pid : WineOf(prefix)) {
    char path[PATH_MAX] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    if (readlink(link.c_str(), path, sizeof path - 1) > 0 &&
        std::string(path).find("wineserver") != std::string::npos)
      return pid;
  }
  return 0;
}

// Whether `pid` still shows as a process of `prefix`: a dying process
// loses its environment (and its socket) well before it has ended.
bool ShowsAsOf(pid_t pid, const std::string& prefix) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string environment =
      std::string(1, '\0') + std::string(std::istreambuf_iterator<char>(file), {});
  return environment.find(std::string(1, '\0') + "WINEPREFIX=" + prefix + '\0') !=
         std::string::npos;
}

// Kills the prefix's wineserver and returns the moment it is seen gone, as
// closely as a client that watches it could, for the requests after it to
// meet the server in its last moments.
void KillWineserverOf(const std::string& prefix) {
  const pid_t server = WineserverOf(prefix);
  ASSERT_GT(server, 0) << "no wineserver runs for " << prefix;
  kill(server, SIGKILL);
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (ShowsAsOf(server, prefix) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50us);
  ASSERT_FALSE(ShowsAsOf(server, prefix));
}

// Both servers are started once and shared by all tests of the suite, so a test must leave them
// fit for the next one.
class WindowsProgramsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    native_ = new TestServer(AdjustForBoth);
    // Differs from the native server only in the program directory and the Wine prefix.
    windows_ = new TestServer([](ServerConfig& config) {
      AdjustForBoth(config);
      config.gateway.programDir = WEBCRAFT_TEST_WINDOWS_PROGRAM_DIR;
      config.winePrefix = WEBCRAFT_TEST_WINE_PREFIX;
    });
  }
  static void TearDownTestSuite() {
    delete windows_;
    delete native_;
  }
  void SetUp() override {
    // A fatal failure here keeps the test body from running against a server that did not start.
    ASSERT_TRUE(native_->started()) << native_->error();
    ASSERT_TRUE(windows_->started()) << windows_->error();
  }
  void TearDown() override {
    // Checked after each test while the servers still run, so a leftover is reported with the test
    // that caused it.
    EXPECT_TRUE(native_->TempRootIsEmpty());
    EXPECT_TRUE(windows_->TempRootIsEmpty());
  }

  static TestServer* native_;
  static TestServer* windows_;
};

TestServer* WindowsProgramsTest::native_ = nullptr;
TestServer* WindowsProgramsTest::windows_ = nullptr;

TEST_F(WindowsProgramsTest, AnswerEveryRequestAsTheNativeProgramsDo) {
  for (const Exchange& exchange : Exchanges()) {
    SCOPED_TRACE(exchange.name);
    const HttpReply native = Send(native_->port(), exchange);
    const HttpReply windows = Send(windows_->port(), exchange);
    // Two requests that both ended with status 0 would compare equal, so the native one has to be
    // something else.
    EXPECT_NE(native.status, 0);
    EXPECT_EQ(windows.status, native.status);
    // Only these headers are compared; a difference in another one does not fail the test.
    for (const char* header : {"Content-Type", "Location", "X-Script-name", "MIME-Version"})
      EXPECT_EQ(windows.Header(header), native.Header(header)) << header;
    EXPECT_EQ(Normalised(windows.body, windows_->port()), Normalised(native.body, native_->port()));
  }
}

TEST_F(WindowsProgramsTest, TheServerTellsAWindowsProgramItsFilesInWindowsForm) {
  const HttpReply reply = Get(windows_->port(), "/cgi-win/varview.exe/cgi");
  EXPECT_EQ(reply.status, 200);
  // Wine shows the Unix root as drive Z:, so "/tmp/x" reads "Z:\tmp\x". The comparison above
  // blanks out these lines, which is why their form is checked here.
  EXPECT_NE(reply.body.find("Output File: </I>Z:\\"), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find("Physical Path: </I>Z:\\"), std::string::npos);
}

// webcraft-cgi runs a Windows program through the same prefix, which the
// server above keeps running.
TEST_F(WindowsProgramsTest, TheAdapterRunsAWindowsProgramToo) {
  cgi::testing::ScratchDirectory scratch("webcraft-cgi-windows");
  if (geteuid() == 0) chmod(scratch.path().c_str(), 0711);  // for the programs' user
  const std::string command =
      "env -i REQUEST_METHOD=GET SERVER_PROTOCOL=HTTP/1.1 SCRIPT_NAME=/cgi-win/sample.exe "
      "REMOTE_ADDR=127.0.0.1 SERVER_NAME=localhost SERVER_PORT=80 "
      "SCRIPT_FILENAME=" WEBCRAFT_TEST_WINDOWS_PROGRAM_DIR
      "/sample.exe "
      "WEBCRAFT_WINE_PREFIX=" WEBCRAFT_TEST_WINE_PREFIX " WEBCRAFT_TEMP_ROOT=" +
      scratch.path() + "/requests " WEBCRAFT_CGI_PATH " </dev/null";
  std::FILE* adapter = popen(command.c_str(), "r");
  ASSERT_NE(adapter, nullptr);
  std::string output;
  char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, adapter)) > 0;)
    output.append(block, n);
  EXPECT_EQ(pclose(adapter), 0);
  const HttpReply native = Get(native_->port(), "/cgi-win/sample.exe");
  ASSERT_EQ(output.rfind("Status: 200 OK\r\n", 0), 0u) << output;
  EXPECT_EQ(output.substr(output.find("\r\n\r\n") + 4), native.body);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path() + "/requests"));
}

TEST_F(WindowsProgramsTest, AHangingOrCrashingWindowsProgramLeavesNothingBehind) {
  EXPECT_EQ(Get(windows_->port(), "/cgi-win/cgi_probe.exe/hang").status, 504);
  EXPECT_EQ(Get(windows_->port(), "/cgi-win/cgi_probe.exe/crash").status, 502);
  // A Windows program's command line names its profile in Windows form.
  const std::string requests = ServerTempDir(windows_->temp_root());
  // Comparing with an empty list, rather than asking whether it is empty, makes a failure print
  // the process numbers found.
  EXPECT_EQ(ProcessesNaming(requests), std::vector<std::string>{});
  EXPECT_EQ(ProcessesNaming(WindowsFormPath(requests)), std::vector<std::string>{});
}

// Whoever kills the wineserver, the requests after it do not fail: they wait
// for a new one, or are asked to come back shortly.
TEST_F(WindowsProgramsTest, ANewWineserverServesTheRequestsAfterOneDies) {
  const std::string prefix = WEBCRAFT_TEST_WINE_PREFIX;
  ASSERT_EQ(Get(windows_->port(), "/cgi-win/sample.exe").status, 200);
  const std::vector<pid_t> before = WineOf(prefix);
  KillWineserverOf(prefix);

  const auto until = std::chrono::steady_clock::now() + 30s;
  HttpReply reply;
  do {
    reply = Get(windows_->port(), "/cgi-win/sample.exe");
    if (reply.status == 503) {
      EXPECT_EQ(reply.Header("Retry-After"), "1");
      std::this_thread::sleep_for(200ms);
    } else {
      EXPECT_EQ(reply.status, 200) << reply.body;
    }
  } while (reply.status == 503 && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(reply.status, 200);
  for (const Exchange& exchange : Exchanges()) {
    SCOPED_TRACE(exchange.name);
    EXPECT_EQ(Send(windows_->port(), exchange).status, Send(native_->port(), exchange).status);
  }
  // The services that the dead wineserver had were of no use any more.
  const std::vector<pid_t> after = WineOf(prefix);
  for (const pid_t pid : before)
    EXPECT_EQ(std::count(after.begin(), after.end(), pid), 0) << "left running: " << pid;
  EXPECT_NE(WineserverOf(prefix), 0);
}

std::vector<std::string> WindowsServeFlags(const std::string& prefix) {
  return {"--programs",      WEBCRAFT_TEST_WINDOWS_PROGRAM_DIR,
          "--wine-prefix",   prefix,
          "--program-names", "sample"};
}

// Services ignore SIGTERM and outlive their wineserver: a stop ends them
// all the same, quickly, whether the wineserver still runs or not.
TEST(WindowsServerStopTest, AStopEndsEveryWineProcessOfThePrefix) {
  const std::string prefix = WEBCRAFT_TEST_WINE_PREFIX;
  for (const bool wineserverDied : {false, true}) {
    SCOPED_TRACE(wineserverDied ? "after its wineserver died" : "with its wineserver");
    ServeProcess serve(WindowsServeFlags(prefix));
    ASSERT_EQ(serve.error(), "");
    EXPECT_EQ(Get(serve.port(), "/cgi-win/sample.exe").status, 200);
    ASSERT_GT(WineOf(prefix).size(), 1u) << "no services run";
    if (wineserverDied) KillWineserverOf(prefix);
    ASSERT_GT(WineOf(prefix).size(), 0u);

    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(serve.Stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
    EXPECT_EQ(WineOf(prefix), std::vector<pid_t>{});
  }
}

// A new prefix makes Wine say what it could not do yet, which is no fault;
// the prefix is whole only once the wineserver has written the registry out
// at the stop.
TEST(WindowsServerStartTest, ANewPrefixIsMadeQuietlyAndKept) {
  cgi::testing::ScratchDirectory scratch("webcraft-new-prefix");
  if (geteuid() == 0) chmod(scratch.path().c_str(), 0711);  // for the programs' user
  const std::string prefix = scratch.path() + "/wine";
  ServeProcess serve(WindowsServeFlags(prefix));
  ASSERT_EQ(serve.error(), "");
  EXPECT_EQ(Get(serve.port(), "/cgi-win/sample.exe").status, 200);
  for (const char* note : {"could not open working directory", "c0000135"})
    EXPECT_EQ(serve.start_log().find(note), std::string::npos) << serve.start_log();
  EXPECT_EQ(serve.Stop(), 0);
  EXPECT_EQ(access((prefix + "/system.reg").c_str(), F_OK), 0);
  EXPECT_EQ(WineOf(prefix), std::vector<pid_t>{});
}

}  // namespace
}  // namespace host::testing
