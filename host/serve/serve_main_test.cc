// webcraft-serve as a program: it says where it listens once it accepts
// requests, serves, and ends cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "host/run/request_dir.h"
#include "host/testing/http_client.h"
#include "host/testing/test_server.h"

namespace host::testing {
namespace {

// Reads the child's standard error until `end` has been seen, for at most
// `seconds`.
std::string ReadUntil(int fd, const std::string& end, int seconds) {
  std::string seen;
  for (int waited = 0; waited < seconds * 10 && seen.find(end) == std::string::npos;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      ++waited;
      continue;
    }
    char chunk[256];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    seen.append(chunk, static_cast<std::size_t>(n));
  }
  return seen;
}

// webcraft-serve started with `flags`, its standard output and error on one
// pipe.
struct ServeProcess {
  explicit ServeProcess(const std::vector<std::string>& flags) {
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    const std::string program = ProgramFolder() + "/webcraft-serve";
    std::vector<std::string> args = {program};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(err_pipe[1]);
    stderr_fd = err_pipe[0];
  }
  ~ServeProcess() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (stderr_fd >= 0) close(stderr_fd);
  }
  // The exit status once it has ended, -1 when it did not end by itself.
  int Wait() {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The port it announces, 0 when it says no such thing in 10 seconds.
  uint16_t Port(std::string* said) {
    *said = ReadUntil(stderr_fd, "/\n", 10);
    std::smatch match;
    if (!std::regex_search(*said, match, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)/)")))
      return 0;
    return static_cast<uint16_t>(std::stoi(match[1]));
  }

  pid_t pid = -1;
  int stderr_fd = -1;
};

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

class ServeMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(base_ + "/docroot");
    std::ofstream(base_ + "/docroot/index.htm") << "main index";
  }
  std::vector<std::string> Flags(std::vector<std::string> more = {}) const {
    std::vector<std::string> flags = {"--listen", "127.0.0.1:0", "--root", base_ + "/docroot",
                                      "--temp-root", base_ + "/requests"};
    flags.insert(flags.end(), more.begin(), more.end());
    return flags;
  }

  cgi::testing::ScratchDirectory scratch_{"webcraft-main"};
  const std::string base_ = scratch_.path();
};

TEST_F(ServeMainTest, AnnouncesItsPortServesAndStopsOnSigterm) {
  ServeProcess serve(Flags());
  ASSERT_GT(serve.pid, 0);
  std::string said;
  const uint16_t port = serve.Port(&said);
  ASSERT_NE(port, 0) << said;
  const HttpReply reply = Get(port, "/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "main index");
  EXPECT_TRUE(std::regex_search(
      ReadUntil(serve.stderr_fd, "\n", 5),
      std::regex(R"(^127\.0\.0\.1 - - \[\d\d/\w{3}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] )"
                 R"("GET / HTTP/1\.1" 200 10 \d+ms)")));
  EXPECT_TRUE(std::filesystem::exists(ServerTempDir(base_ + "/requests")));

  kill(serve.pid, SIGTERM);
  EXPECT_EQ(serve.Wait(), 0);
  // A clean stop takes its emptied folder along, and only that.
  EXPECT_FALSE(std::filesystem::exists(ServerTempDir(base_ + "/requests")));
  EXPECT_TRUE(std::filesystem::exists(base_ + "/requests"));
}

// As logrotate does it: move the log away, send SIGHUP, and the next lines
// go to a new file at the old path.
TEST_F(ServeMainTest, WritesItsAccessLogToAFileOpenedAnewOnSighup) {
  const std::string log = base_ + "/access.log";
  ServeProcess serve(Flags({"--access-log", log}));
  std::string said;
  const uint16_t port = serve.Port(&said);
  ASSERT_NE(port, 0) << said;
  auto logged = [](const std::string& path, const std::string& text) {
    for (int tries = 0; tries < 100; ++tries) {
      if (ReadAll(path).find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  };
  EXPECT_EQ(Get(port, "/").status, 200);
  EXPECT_TRUE(logged(log, "\"GET / HTTP/1.1\" 200 "));
  ASSERT_EQ(std::rename(log.c_str(), (log + ".1").c_str()), 0);
  kill(serve.pid, SIGHUP);
  // The reopening is not announced: ask until a request lands in the new file.
  bool moved = false;
  for (int tries = 0; tries < 50 && !moved; ++tries) {
    EXPECT_EQ(Get(port, "/again").status, 404);
    moved = logged(log, "\"GET /again HTTP/1.1\" 404 ");
  }
  EXPECT_TRUE(moved);
  EXPECT_NE(ReadAll(log + ".1").find("\"GET / HTTP/1.1\" 200 "), std::string::npos);
  kill(serve.pid, SIGTERM);
  EXPECT_EQ(serve.Wait(), 0);
}

// What would fail every request is refused at start, naming the flag and
// the path; so is a second server on the same temp root, with the way out.
TEST_F(ServeMainTest, RefusesAtStartWhatWouldFailEveryRequest) {
  struct Case {
    std::vector<std::string> flags;
    std::string said;
  } cases[] = {
      {{"--root", "/nonexistent"}, "--root: no such folder: /nonexistent"},
      {{"--programs", "/nonexistent"}, "--programs: no such folder: /nonexistent"},
      {{"--program-names", "foo"}, "--program-names: no executable program "},
      {{"--listen", "localhost"}, "webcraft-serve: --listen: wants ADDRESS:PORT, not localhost"},
  };
  for (const Case& c : cases) {
    ServeProcess serve(Flags(c.flags));
    EXPECT_EQ(serve.Wait(), 2) << c.said;
    const std::string said = ReadUntil(serve.stderr_fd, "\x04", 2);
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }

  ServeProcess first(Flags());
  std::string said;
  ASSERT_NE(first.Port(&said), 0) << said;
  ServeProcess second(Flags());
  EXPECT_EQ(second.Wait(), 1);
  said = ReadUntil(second.stderr_fd, "\x04", 2);
  EXPECT_NE(said.find("is in use by another server; give this one another --temp-root"),
            std::string::npos)
      << said;
}

TEST(ServeMain, SaysItsVersion) {
  ServeProcess serve({"--version"});
  EXPECT_EQ(serve.Wait(), 0);
  EXPECT_TRUE(std::regex_match(ReadUntil(serve.stderr_fd, "\x04", 2),
                               std::regex(R"(webcraft-serve \(webcraft\) \d+\.\d+\.\d+\n)")));
}

}  // namespace
}  // namespace host::testing
