#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "cgi/testing/scratch_directory.h"
#include "host/run/confinement.h"
#include "host/run/run_cgroup.h"
#include "host/testing/escape_table.h"
#include "host/testing/full_folder.h"
#include "host/testing/processes.h"
#include "host/testing/sanitizers.h"
#include "host/translate/cgi_variables.h"

extern char** environ;

namespace host {
namespace {

// Runs the built adapter as a CGI server would, with a gateway program of
// the test's own: a shell script that echoes a form field and the path.
// How the adapter is started: the query string, more variables, its
// standard output (-1: the fixture's file) and a shell as its parent.
struct SpawnOptions {
  std::string query;
  std::vector<std::string> variables;
  int output = -1;
  bool parent = false;
  std::vector<std::string> launcher;  ///< a program, such as prlimit, that starts the adapter
};

class CgiAdapterRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = scratch_.path();
    root_ = directory_ + "/root";
    // The programs' user, when the test runs as root, must reach them.
    if (geteuid() == 0) chmod(directory_.c_str(), 0711);
    WriteProgram("echo", R"(#!/bin/sh
value() { sed -n "s/^$1=//p" "$2" | tr -d '\r'; }
out=$(value 'Output File' "$1")
name=$(value name "$1")
path=$(value 'Logical Path' "$1")
printf 'Content-type: text/plain\r\n\r\nname=%s path=%s' "$name" "$path" > "$out"
)");
    WriteProgram("silent", "#!/bin/sh\nexit 3\n");
  }

  void WriteProgram(const std::string& name, const std::string& text) {
    std::string path = directory_ + "/" + name;
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
  }

  // Starts the adapter with its standard output going to directory_/stdout,
  // or to `output` when given; with `parent`, through a shell as its parent,
  // whose pid is answered (the adapter becomes this test's once it goes).
  // `program` is one of the test's own, or an absolute path. The shell
  // scripts need the system's programs and libraries.
  pid_t Spawn(const std::string& program, const std::string& method, const std::string& body,
              SpawnOptions options = SpawnOptions()) {
    std::vector<std::string> variables = options.variables;
    variables.insert(
        variables.end(),
        {
            "QUERY_STRING=" + options.query,
            "WEBCRAFT_PROGRAM_READS=/usr:/etc",
            "REQUEST_METHOD=" + method,
            "SERVER_PROTOCOL=HTTP/1.1",
            "SCRIPT_NAME=/cgi-win/echo.exe",
            "PATH_INFO=/some/where",
            "CONTENT_TYPE=application/x-www-form-urlencoded",
            "CONTENT_LENGTH=" + std::to_string(body.size()),
            "REMOTE_ADDR=127.0.0.1",
            "SERVER_NAME=localhost",
            "SERVER_PORT=80",
            "SCRIPT_FILENAME=" + (program[0] == '/' ? program : directory_ + "/" + program),
            "WEBCRAFT_TEMP_ROOT=" + root_,
        });
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::ofstream(directory_ + "/stdin") << body;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string in = directory_ + "/stdin", out = directory_ + "/stdout";
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    if (options.output >= 0) {
      posix_spawn_file_actions_adddup2(&actions, options.output, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
    // As a server would have them, whatever this test inherited.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t stop;
    sigemptyset(&stop);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, signal);
    posix_spawnattr_setsigdefault(&attributes, &stop);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<const char*> argv;
    for (const std::string& word : options.launcher) argv.push_back(word.c_str());
    argv.push_back(WEBCRAFT_CGI_PATH);
    if (options.parent) argv = {"/bin/sh", "-c", "\"$0\" & wait", WEBCRAFT_CGI_PATH};
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, &attributes,
                          const_cast<char* const*>(argv.data()), envp.data()),
              0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
  }

  std::string Run(const std::string& program, const std::string& method, const std::string& body,
                  const std::string& query = "", const std::vector<std::string>& variables = {}) {
    const pid_t pid = Spawn(program, method, body, {query, variables, -1, false, {}});
    const std::string out = directory_ + "/stdout";
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream output(out, std::ios::binary);
    std::stringstream text;
    text << output.rdbuf();
    return text.str();
  }

  bool RootIsEmpty() const { return std::filesystem::is_empty(root_); }

  cgi::testing::ScratchDirectory scratch_{"webcraft-cgi-test"};
  std::string directory_;
  std::string root_;
};

TEST_F(CgiAdapterRunTest, AnswersThroughTheGatewayProgram) {
  const std::string body = "name=Ann+Lee";
  EXPECT_EQ(Run("echo", "POST", body),
            "Status: 200 OK\r\nContent-type: text/plain\r\n"
            "Content-Length: 29\r\n\r\nname=Ann Lee path=/some/where");
  EXPECT_TRUE(RootIsEmpty());
  EXPECT_EQ(Run("echo", "HEAD", ""),
            "Status: 200 OK\r\nContent-type: text/plain\r\n"
            "Content-Length: 22\r\n\r\n");
}

// A body shorter than the server said is no request the program may see.
TEST_F(CgiAdapterRunTest, RefusesABodyCutShort) {
  const std::string output = Run("echo", "POST", "name=Al", "", {"CONTENT_LENGTH=100"});
  EXPECT_EQ(output.rfind("Status: 400 ", 0), 0u) << output;
  EXPECT_TRUE(RootIsEmpty());
}

// Started under a hard limit of open files below the programs' own, the
// program still starts, with what the limit allows.
TEST_F(CgiAdapterRunTest, RunsTheProgramUnderALowDescriptorLimit) {
  const std::string prlimit = "/usr/bin/prlimit";
  if (access(prlimit.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << prlimit;
  const pid_t pid =
      Spawn("echo", "POST", "name=Al", {"", {}, -1, false, {prlimit, "--nofile=64:64", "--"}});
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream output(directory_ + "/stdout", std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(output), {});
  EXPECT_EQ(text.rfind("Status: 200 OK\r\n", 0), 0u) << text;
}

// A full temp root frees up as other requests end: the server is asked to
// come back, for a GET and a POST alike.
TEST_F(CgiAdapterRunTest, AFullTempRootAsksToTryAgain) {
  testing::FullFolder full;
  if (!full.mounted()) GTEST_SKIP() << "no tmpfs of the test's own here (it needs root)";
  ASSERT_TRUE(full.Fill());
  const std::vector<std::string> root = {"WEBCRAFT_TEMP_ROOT=" + full.path() + "/requests"};
  for (const std::string body : {"", "name=Al"}) {
    const std::string output = Run("echo", body.empty() ? "GET" : "POST", body, "", root);
    EXPECT_EQ(output.rfind("Status: 503 ", 0), 0u) << body << ": " << output;
    EXPECT_NE(output.find("\r\nRetry-After: 1\r\n"), std::string::npos) << output;
  }
}

// The Server Admin is the web server's, else webmaster@ the server name, as
// webcraft-serve tells its programs.
TEST_F(CgiAdapterRunTest, TellsTheServersAdminElseTheWebmaster) {
  WriteProgram("admin", R"(#!/bin/sh
out=$(sed -n 's/^Output File=//p' "$1" | tr -d '\r')
admin=$(sed -n 's/^Server Admin=//p' "$1" | tr -d '\r')
printf 'Content-type: text/plain\r\n\r\n%s' "$admin" > "$out"
)");
  const struct {
    std::vector<std::string> variables;
    const char* admin;
  } cases[] = {
      {{}, "webmaster@localhost"},
      {{"SERVER_ADMIN=ops@example.org"}, "ops@example.org"},
  };
  for (const auto& c : cases) {
    const std::string output = Run("admin", "GET", "", "", c.variables);
    EXPECT_EQ(output.substr(output.find("\r\n\r\n") + 4), c.admin) << output;
  }
}

// The scripts run above because the server grants them /usr; without the
// grant, where the kernel confines them, they cannot.
TEST_F(CgiAdapterRunTest, RunsNoScriptWithoutTheGrant) {
  Confinement probe;
  PrepareConfinement(probe, nullptr);
  if (probe.landlockAbi == 0) GTEST_SKIP() << "no Landlock here";
  const std::string output = Run("echo", "GET", "", "", {"WEBCRAFT_PROGRAM_READS="});
  EXPECT_EQ(output.rfind("Status: 50", 0), 0u) << output;
  EXPECT_EQ(output.find("name="), std::string::npos) << output;
}

// These statuses have no body: one passed on would be read by the outer
// server as the start of its next response, or make it wait for more.
TEST_F(CgiAdapterRunTest, ABodilessStatusSendsNoBody) {
  for (const char* status : {"204 No Content", "304 Not Modified"}) {
    SCOPED_TRACE(status);
    WriteProgram("bodiless", std::string(R"(#!/bin/sh
out=$(sed -n 's/^Output File=//p' "$1" | tr -d '\r')
printf 'Status: )") + status + R"(\r\nETag: "v1"\r\n\r\nstale body' > "$out"
)");
    const std::string output = Run("bodiless", "GET", "");
    EXPECT_EQ(output.rfind("Status: " + std::string(status) + "\r\n", 0), 0u) << output;
    EXPECT_NE(output.find("\r\nETag: \"v1\"\r\n"), std::string::npos) << output;
    const std::size_t headEnd = output.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << output;
    EXPECT_EQ(output.substr(headEnd + 4), "");
    EXPECT_EQ(output.find("Content-Length:"), std::string::npos) << output;
    EXPECT_TRUE(RootIsEmpty());
  }
}

// The body goes from standard input to the content file a piece at a time,
// and the form is read back from there: by the time the program runs, the
// adapter's peak resident size is still far below the body's size.
TEST_F(CgiAdapterRunTest, HoldsNoLargeBodyInMemory) {
  WriteProgram("peak", R"(#!/bin/sh
out=$(sed -n 's/^Output File=//p' "$1" | tr -d '\r')
kib=$(sed -n 's/^VmHWM:[^0-9]*\([0-9]*\).*/\1/p' /proc/$PPID/status)
printf 'Content-type: text/plain\r\n\r\n%s' "$kib" > "$out"
)");
  const std::string body = "big=" + std::string(12u << 20, 'b') + "&name=Ann";
  // The program reads the adapter's peak from /proc, which it may not by
  // default.
  const std::string output =
      Run("peak", "POST", body, "", {"WEBCRAFT_PROGRAM_READS=/usr:/etc:/proc"});
  ASSERT_EQ(output.rfind("Status: 200 OK\r\n", 0), 0u) << output;
  const long peak_kib = std::atol(output.substr(output.find("\r\n\r\n") + 4).c_str());
  EXPECT_GT(peak_kib, 0);
  if (!testing::kAddressSanitizer) {
    EXPECT_LT(peak_kib, 8 * 1024);
  }
  EXPECT_TRUE(RootIsEmpty());
}

// A server may hand the adapter signals ignored (one started in the
// background by a shell ignores SIGQUIT), which would stay ignored in the
// program across its exec.
TEST_F(CgiAdapterRunTest, AProgramStartsWithNoSignalIgnored) {
  WriteProgram("ignored", R"(#!/bin/sh
out=$(sed -n 's/^Output File=//p' "$1" | tr -d '\r')
mask=$(sed -n 's/^SigIgn:[^0-9a-f]*//p' /proc/$$/status)
printf 'Content-type: text/plain\r\n\r\n%s' "$mask" > "$out"
)");
  const int ignored[] = {SIGQUIT, SIGPIPE, SIGUSR2, SIGRTMIN + 3};
  struct sigaction ignore {
  }, before[std::size(ignored)];
  ignore.sa_handler = SIG_IGN;
  for (std::size_t i = 0; i < std::size(ignored); ++i) sigaction(ignored[i], &ignore, &before[i]);
  const std::string output =
      Run("ignored", "GET", "", "", {"WEBCRAFT_PROGRAM_READS=/usr:/etc:/proc"});
  for (std::size_t i = 0; i < std::size(ignored); ++i) sigaction(ignored[i], &before[i], nullptr);
  ASSERT_EQ(output.rfind("Status: 200 OK\r\n", 0), 0u) << output;
  EXPECT_EQ(output.substr(output.find("\r\n\r\n") + 4), "0000000000000000");
}

TEST_F(CgiAdapterRunTest, AProgramThatWritesNothingIsABadGateway) {
  std::string output = Run("silent", "GET", "");
  EXPECT_EQ(output.rfind("Status: 502 Bad Gateway\r\n", 0), 0u) << output;
  EXPECT_TRUE(RootIsEmpty());
}

// A web server stops the adapter with a signal when its client goes away
// or its own time is up, or it closes the adapter's output, or it goes away
// itself: the program must not outlive the adapter, nor the request's
// directory, and neither may wait for the program's deadline.
TEST_F(CgiAdapterRunTest, AnAdapterWhoseServerGoesTakesItsProgramAndDirectory) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  enum class Way { kSignal, kClosedOutput, kServerGone };
  const std::pair<Way, int> ways[] = {{Way::kSignal, SIGTERM},
                                      {Way::kSignal, SIGINT},
                                      {Way::kSignal, SIGHUP},
                                      {Way::kClosedOutput, 0},
                                      {Way::kServerGone, 0}};
  for (const auto& [way, signal] : ways) {
    SCOPED_TRACE(static_cast<int>(way) * 100 + signal);
    // The program hangs, and so does the child it starts, named by the tag.
    const std::string tag =
        testing::UniqueTag("gone" + std::to_string(static_cast<int>(way)) + std::to_string(signal));
    int output[2] = {-1, -1};
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    const pid_t spawned = Spawn(WEBCRAFT_FAULT_PROGRAM, "GET", "",
                                {"hang-child=" + tag, {}, output[1], way == Way::kServerGone, {}});
    close(output[1]);
    ASSERT_TRUE(testing::ProcessNamedWithin(tag, std::chrono::seconds(20)));

    const auto stopped = std::chrono::steady_clock::now();
    int status = 0;
    if (way == Way::kSignal) kill(spawned, signal);
    if (way == Way::kServerGone) {
      kill(spawned, SIGKILL);
      ASSERT_EQ(waitpid(spawned, &status, 0), spawned);
    }
    close(output[0]);
    // The adapter, then: the only child left.
    const pid_t adapter = waitpid(-1, &status, 0);
    ASSERT_GT(adapter, 0);
    if (way == Way::kSignal) {
      EXPECT_EQ(adapter, spawned);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10));
    // Killed by the adapter before it ended, so gone without delay.
    EXPECT_TRUE(testing::NoProcessNamedWithin(tag, std::chrono::milliseconds(200)));
    EXPECT_TRUE(RootIsEmpty());
  }
}

// The line for the server's error log is the servers' access line, with
// how the program ended.
TEST_F(CgiAdapterRunTest, LogsTheServersAccessLine) {
  const std::string log = directory_ + "/log";
  const int saved = dup(2);
  const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(file, 2);
  const std::string output = Run(WEBCRAFT_FAULT_PROGRAM, "GET", "", "crash");
  dup2(saved, 2);
  close(saved);
  close(file);
  EXPECT_EQ(output.rfind("Status: 502 ", 0), 0u) << output;
  std::ifstream text(log);
  std::string line;
  std::getline(text, line);
  EXPECT_TRUE(std::regex_search(
      line, std::regex(R"(^webcraft-cgi: 127\.0\.0\.1 - - \[\d\d/\w{3}/\d{4}:[\d:]{8} [+-]\d{4}\] )"
                       R"("GET /cgi-win/echo\.exe/some/where\?crash HTTP/1\.1" 502 \d+ \d+ms )"
                       R"(The program fault ended abnormally\. \(signal \d+\)$)")))
      << line;
}

TEST_F(CgiAdapterRunTest, ASharedTempRootIsRefusedWithWhatToDo) {
  ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
  const std::string log = directory_ + "/log";
  const int saved = dup(2);
  const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(file, 2);
  const std::string output = Run("echo", "GET", "");
  dup2(saved, 2);
  close(saved);
  close(file);
  EXPECT_EQ(output.rfind("Status: 500 ", 0), 0u) << output;
  EXPECT_EQ(output.find(root_), std::string::npos) << "the client is told no path";
  std::ifstream text(log);
  std::string line;
  std::getline(text, line);
  EXPECT_NE(line.find("mode 755, open to other users: chmod 700 " + root_), std::string::npos)
      << line;
}

TEST(CgiAdapterCommandLineTest, AnswersHelpAndVersionWithoutARequest) {
  for (const std::string flag : {"--help", "--version"}) {
    const std::string command = std::string(WEBCRAFT_CGI_PATH) + " " + flag;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char text[4096] = {};
    const std::size_t length = fread(text, 1, sizeof text - 1, pipe);
    EXPECT_EQ(pclose(pipe), 0) << flag;
    const std::string printed(text, length);
    EXPECT_EQ(printed.find("Status:"), std::string::npos) << printed;
    EXPECT_EQ(
        printed.rfind(flag == "--help" ? "usage: webcraft-cgi" : "webcraft-cgi (webcraft) ", 0), 0u)
        << printed;
  }
}

// The escapes of a confined program, through the adapter as through the
// server.
TEST_F(CgiAdapterRunTest, EveryEscapeIsContained) {
  Confinement probe;
  PrepareConfinement(probe, nullptr);
  const bool landlock = probe.landlockAbi >= 4;
  const std::string outside = directory_ + "/open";
  std::filesystem::create_directory(outside);
  chmod(outside.c_str(), 0777);
  const std::string secret = directory_ + "/secret";
  std::ofstream(secret) << "secret";
  chmod(secret.c_str(), 0644);
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);

  const testing::EscapeTargets targets{outside + "/escaped", secret, ntohs(address.sin_port),
                                       testing::UniqueTag("cgiesc")};
  // Processes are capped only when the server asks for a cap; either way
  // none is left.
  for (const bool capped : {false, true}) {
    const std::vector<std::string> cap = {"WEBCRAFT_MAX_PROCESSES=64"};
    for (const testing::EscapeCase& c :
         testing::EscapeTable(targets, landlock, capped && RunCgroup::Capped())) {
      SCOPED_TRACE(c.query + (capped ? " (capped)" : ""));
      const std::string output = Run(testing::EscapeProgram(), "GET", "", c.query,
                                     capped ? cap : std::vector<std::string>{});
      EXPECT_EQ(output.rfind("Status: " + std::to_string(c.status) + " ", 0), 0u) << output;
      EXPECT_NE(output.find(c.report), std::string::npos) << output;
    }
  }
  close(listener);
  EXPECT_EQ(landlock, !std::filesystem::exists(targets.outsideFile));
  EXPECT_TRUE(testing::NoProcessNamedWithin(targets.tag, std::chrono::seconds(3)));
  EXPECT_TRUE(RootIsEmpty());
}

}  // namespace
}  // namespace host
