// The webcraft-fcgi program as systemd starts it: with its socket on
// descriptor 3 (LISTEN_FDS, LISTEN_PID) and no --listen, stopped by SIGTERM.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cgi/testing/scratch_directory.h"
#include "host/fastcgi/fcgi_protocol.h"
#include "host/fastcgi/fcgi_responder.h"
#include "host/run/request_dir.h"
#include "host/testing/test_server.h"

namespace host::fastcgi {
namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port);
  timeval timeout{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A GET of the fault program (or of `program`) with `query`, asking for the
// connection to be kept or not.
std::string Request(bool keep_connection, const std::string& query = "fine",
                    const std::string& program = "fault") {
  const char begin[8] = {0, 1, static_cast<char>(keep_connection ? 1 : 0)};
  return EncodeRecord(kBeginRequest, 1, std::string_view(begin, 8)) +
         EncodeRecord(kParams, 1,
                      EncodeNameValuePairs({{"REQUEST_METHOD", "GET"},
                                            {"SCRIPT_NAME", "/cgi-win/" + program + ".exe"},
                                            {"QUERY_STRING", query}})) +
         EncodeRecord(kParams, 1, "") + EncodeRecord(kStdin, 1, "");
}

bool SendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool SendRequest(int fd, bool keep_connection) { return SendAll(fd, Request(keep_connection)); }

// The standard output of the next `count` answers, each read up to its end
// record; fewer when the connection ends first, the last one then as far
// as it came. One reader for them all, since one read may bring the end of
// one answer and the next.
std::vector<std::string> ReadAnswers(int fd, std::size_t count) {
  std::vector<std::string> answers(1);
  RecordReader reader;
  char block[4096];
  ssize_t n;
  while ((n = read(fd, block, sizeof block)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) reader.Feed(std::string_view(block, static_cast<std::size_t>(n)));
    while (auto record = reader.Next()) {
      if (record->type == kStdout) answers.back() += record->content;
      if (record->type != kEndRequest) continue;
      if (answers.size() == count) return answers;
      answers.emplace_back();
    }
  }
  if (answers.back().empty()) answers.pop_back();
  return answers;
}

// The next answer's standard output, "" when there is none.
std::string ReadAnswer(int fd) {
  const std::vector<std::string> answers = ReadAnswers(fd, 1);
  return answers.empty() ? "" : answers[0];
}

// The answer to one request on a connection of its own, "" when there is
// none.
std::string AnswerOnItsOwnConnection(uint16_t port) {
  const int fd = Connect(port);
  if (fd < 0) return "";
  const std::string answer = SendRequest(fd, false) ? ReadAnswer(fd) : "";
  close(fd);
  return answer;
}

// webcraft-fcgi on a socket of its own, handed over as systemd does.
class SystemdStarted : public ::testing::Test {
 protected:
  void SetUp() override {
    StartResponder({"--programs", testing::ProgramFolder(), "--program-names", "fault",
                    "--temp-root", scratch_.path()});
  }

  void StartResponder(std::vector<std::string> flags) {
    if (geteuid() == 0) chmod(scratch_.path().c_str(), 0711);  // for the programs' user
    std::string error;
    const int listen_fd = Listen("127.0.0.1:0", error);
    ASSERT_GE(listen_fd, 0) << error;
    const std::string where = ListeningOn(listen_fd);
    port_ = static_cast<uint16_t>(std::stoi(where.substr(where.rfind(':') + 1)));
    flags.insert(flags.begin(), WEBCRAFT_FCGI_PATH);
    std::vector<char*> argv;
    for (std::string& flag : flags) argv.push_back(flag.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // As systemd hands it over: open across exec.
      if (listen_fd == 3)
        fcntl(3, F_SETFD, 0);
      else
        dup2(listen_fd, 3);
      setenv("LISTEN_FDS", "1", 1);
      setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
      execv(WEBCRAFT_FCGI_PATH, argv.data());
      _exit(127);
    }
    // Kept open here, as systemd keeps the socket for the next start.
    held_fd_ = listen_fd;
    ASSERT_GT(pid_, 0);
  }

  void TearDown() override {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (held_fd_ >= 0) close(held_fd_);
  }

  // Waits for the responder's end; true when it exited cleanly.
  bool EndedCleanly() {
    int status = 0;
    reaped_ = waitpid(pid_, &status, 0) == pid_;
    return reaped_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  cgi::testing::ScratchDirectory scratch_{"webcraft-fcgi-main"};
  uint16_t port_ = 0;
  int held_fd_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

TEST_F(SystemdStarted, ServesTheSocketSystemdPassesAndStopsOnSigterm) {
  EXPECT_NE(AnswerOnItsOwnConnection(port_).find("ok fine"), std::string::npos);
  kill(pid_, SIGTERM);
  EXPECT_TRUE(EndedCleanly());
}

// Whether a connection to `port` is made within `wait`.
bool ConnectsWithin(uint16_t port, std::chrono::milliseconds wait) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const sockaddr_in address = Loopback(port);
  bool made = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (!made && errno == EINPROGRESS) {
    pollfd writable{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    made = poll(&writable, 1, static_cast<int>(wait.count())) == 1 &&
           getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  close(fd);
  return made;
}

// The socket stays systemd's after the responder has gone, and the next
// start must find it as it was: taking connections at once, meanwhile
// held in its queue.
TEST_F(SystemdStarted, LeavesTheSocketAsItWasForTheNextStart) {
  ASSERT_NE(AnswerOnItsOwnConnection(port_).find("ok fine"), std::string::npos);
  kill(pid_, SIGTERM);
  ASSERT_TRUE(EndedCleanly());
  EXPECT_TRUE(ConnectsWithin(port_, std::chrono::milliseconds(1000)));
}

// A web server that keeps its connection may send the next request just as
// the responder is told to stop: that request is answered, and then the
// connection closed. The responder is held still meanwhile, so that the
// request and the stop are both there when it looks again.
TEST_F(SystemdStarted, AnswersARequestThatCameWithTheStop) {
  const int fd = Connect(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendRequest(fd, true));
  ASSERT_NE(ReadAnswer(fd).find("ok fine"), std::string::npos);
  kill(pid_, SIGSTOP);
  int status = 0;
  ASSERT_EQ(waitpid(pid_, &status, WUNTRACED), pid_);
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_TRUE(SendRequest(fd, true));
  kill(pid_, SIGTERM);
  kill(pid_, SIGCONT);
  EXPECT_NE(ReadAnswer(fd).find("ok fine"), std::string::npos);
  char after = 0;
  EXPECT_EQ(read(fd, &after, 1), 0) << "the kept connection ends with the answer";
  close(fd);
  EXPECT_TRUE(EndedCleanly());
}

// So are two that came together just before the stop, though the responder
// sees the stop only once it has answered the first: the second was
// already there.
TEST_F(SystemdStarted, AnswersEveryRequestThatCameBeforeTheStop) {
  const int fd = Connect(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendRequest(fd, true));
  ASSERT_NE(ReadAnswer(fd).find("ok fine"), std::string::npos);  // the responder is up
  ASSERT_TRUE(SendAll(fd, Request(true, "sleep300") + Request(true)));
  kill(pid_, SIGTERM);
  const std::vector<std::string> answers = ReadAnswers(fd, 2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_NE(answers[0].find("ok sleep300"), std::string::npos);
  EXPECT_NE(answers[1].find("ok fine"), std::string::npos);
  char after = 0;
  EXPECT_EQ(read(fd, &after, 1), 0) << "the kept connection ends with the last answer";
  close(fd);
  EXPECT_TRUE(EndedCleanly());
}

// The responder beside a script that needs the system's /usr.
class ScriptResponder : public SystemdStarted {
 protected:
  void SetUp() override {}
  void Start(bool granted) {
    testing::WriteScriptProgram(scratch_.path(), "script");
    std::vector<std::string> flags = {"--programs", scratch_.path(), "--program-names",
                                      "script",     "--temp-root",   scratch_.path() + "/requests"};
    if (granted) flags.insert(flags.end(), {"--program-reads", "/usr"});
    StartResponder(flags);
  }
  std::string Ask() {
    const int fd = Connect(port_);
    const std::string answer = SendAll(fd, Request(false, "", "script")) ? ReadAnswer(fd) : "";
    close(fd);
    return answer;
  }
};

TEST_F(ScriptResponder, RunsAScriptGrantedUsr) {
  Start(true);
  EXPECT_NE(Ask().find("\r\n\r\nran"), std::string::npos);
}

TEST_F(ScriptResponder, RunsNoScriptWithoutTheGrant) {
  if (!testing::KernelConfinesFiles()) GTEST_SKIP() << "no Landlock here";
  Start(false);
  const std::string answer = Ask();
  EXPECT_EQ(answer.find("ran"), std::string::npos) << answer;
  EXPECT_EQ(answer.rfind("Status: 50", 0), 0u) << answer;
}

// Each takes a folder of its own in the temp root they share, and leaves
// nothing there after a clean stop.
TEST_F(SystemdStarted, StartsBesideWebcraftServeOnTheSameTempRoot) {
  const std::string root = scratch_.path();
  {
    testing::ServeProcess serve({"--temp-root", root});
    ASSERT_EQ(serve.error(), "");
    EXPECT_NE(AnswerOnItsOwnConnection(port_).find("ok fine"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(ServerTempDir(root, "webcraft-serve")));
    EXPECT_TRUE(std::filesystem::exists(ServerTempDir(root, "webcraft-fcgi")));
    EXPECT_EQ(serve.Stop(), 0);
  }
  kill(pid_, SIGTERM);
  EXPECT_TRUE(EndedCleanly());
  EXPECT_FALSE(std::filesystem::exists(ServerTempDir(root, "webcraft-serve")));
  EXPECT_FALSE(std::filesystem::exists(ServerTempDir(root, "webcraft-fcgi")));
}

// webcraft-fcgi started by hand on a unix socket, its standard error in a
// file; stopped by SIGTERM at the end.
class HandStarted : public ::testing::Test {
 protected:
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Answers what it said, up to its "listening on" line or its end.
  std::string Start(const std::vector<std::string>& flags) {
    if (geteuid() == 0) chmod(scratch_.path().c_str(), 0711);  // for the programs' user
    std::vector<std::string> args = {
        WEBCRAFT_FCGI_PATH,           "--listen",        "unix:" + socket_, "--programs",
        testing::ProgramFolder(),     "--program-names", "fault",           "--temp-root",
        scratch_.path() + "/requests"};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string log = scratch_.path() + "/log";
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
    std::string said;
    for (int tries = 0; tries < 200 && said.find("listening on") == std::string::npos; ++tries) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return ReadFile(log);
      }
      usleep(50000);
      said = ReadFile(log);
    }
    return said;
  }

  static std::string ReadFile(const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
      for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
      std::fclose(file);
    }
    return text;
  }

  cgi::testing::ScratchDirectory scratch_{"webcraft-fcgi-hand"};
  std::string socket_ = scratch_.path() + "/fcgi.sock";
  pid_t pid_ = -1;
  int exit_status_ = 0;
};

// As the systemd socket is made: the web server's user, www-data on
// Debian, could not connect to a socket that the umask left 0755 root's.
TEST_F(HandStarted, GivesItsSocketToTheWebServersGroupWhenStartedAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "not root";
  const group* web = getgrnam("www-data");
  if (!web) GTEST_SKIP() << "no group www-data";
  const gid_t web_gid = web->gr_gid;
  ASSERT_NE(Start({}).find("listening on unix:"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(socket_.c_str(), &info), 0);
  EXPECT_EQ(info.st_gid, web_gid);
  EXPECT_EQ(info.st_mode & 07777, 0660u);
}

TEST_F(HandStarted, GivesItsSocketTheGroupAndModeOfItsFlags) {
  const group* own = getgrgid(getegid());
  ASSERT_NE(own, nullptr);
  const std::string name = own->gr_name;
  ASSERT_NE(Start({"--socket-group", name, "--socket-mode", "0604"}).find("listening on unix:"),
            std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(socket_.c_str(), &info), 0);
  EXPECT_EQ(info.st_gid, getegid());
  EXPECT_EQ(info.st_mode & 07777, 0604u);
}

TEST_F(HandStarted, RefusesAGroupThatIsNotThere) {
  const std::string said = Start({"--socket-group", "no-such-group-here"});
  EXPECT_EQ(exit_status_, 2);
  EXPECT_NE(said.find("--socket-group: no such group: no-such-group-here"), std::string::npos)
      << said;
}

std::string OutputOf(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    for (int c; (c = std::fgetc(pipe)) != EOF;) output += static_cast<char>(c);
    pclose(pipe);
  }
  return output;
}

// A temp root that cannot be made is told by the name of whoever chose it,
// the variable or the flag, so that one knows what to change.
TEST(FastCgiMainTest, NamesWhoChoseATempRootThatCannotBeMade) {
  cgi::testing::ScratchDirectory scratch("webcraft-fcgi-temp");
  const std::string file = scratch.path() + "/file";
  std::fclose(std::fopen(file.c_str(), "w"));
  const struct {
    std::string variable, flags, said;
  } cases[] = {
      {"TMPDIR=" + file + "/x", "",
       "webcraft-fcgi: TMPDIR=" + file +
           "/x (the temp root, unless --temp-root says "
           "otherwise): cannot make " +
           file + "/x: Not a directory"},
      {"TMPDIR=" + file + "/x", " --temp-root " + file,
       "webcraft-fcgi: --temp-root " + file + ": cannot make " + file},
  };
  for (const auto& c : cases) {
    const std::string output =
        OutputOf("env -u LISTEN_FDS " + c.variable + " timeout 10 " + WEBCRAFT_FCGI_PATH +
                 " --listen 127.0.0.1:0" + c.flags + " 2>&1");
    EXPECT_NE(output.find(c.said), std::string::npos) << output;
  }
}

TEST(FastCgiMainTest, AnswersHelpAndVersionAndRefusesWhatDoesNotApply) {
  const struct {
    const char* arguments;
    int status;
  } cases[] = {
      {"--help", 0},
      {"--version", 0},
      {"--min-send-rate 10", 2},  // webcraft-serve's, for its HTTP clients
      {"--listen nowhere", 2},
      {"--listen 127.0.0.1:0 --socket-mode 0660", 2},           // a unix socket's only
      {"--listen 127.0.0.1:0 --program-names sample,piza", 2},  // no such program
      {"", 2},  // neither --listen nor a socket from systemd
  };
  for (const auto& c : cases) {
    const std::string command = std::string("env -u LISTEN_FDS timeout 10 ") + WEBCRAFT_FCGI_PATH +
                                " " + c.arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.arguments;
  }
}

}  // namespace
}  // namespace host::fastcgi
