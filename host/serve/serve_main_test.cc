// webcraft-serve as a program: it says where it listens once it accepts
// requests, serves, and ends cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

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

TEST(ServeMain, AnnouncesItsPortServesAndStopsOnSigterm) {
  cgi::testing::ScratchDirectory scratch("webcraft-main");
  const std::string& base = scratch.path();
  if (geteuid() == 0) chmod(base.c_str(), 0711);  // for the programs' user
  std::filesystem::create_directory(base + "/docroot");
  std::ofstream(base + "/docroot/index.htm") << "main index";

  int err_pipe[2];
  ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  const std::string program = ProgramFolder() + "/webcraft-serve";
  std::vector<std::string> args = {program, "--listen", "127.0.0.1:0", "--root", base + "/docroot",
                                   "--temp-root", base + "/requests"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(err_pipe[1]);

  const std::string said = ReadUntil(err_pipe[0], "/\n", 10);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(said, match, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)/)")))
      << said;
  const uint16_t port = static_cast<uint16_t>(std::stoi(match[1]));
  const HttpReply reply = Get(port, "/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "main index");
  EXPECT_TRUE(std::regex_search(ReadUntil(err_pipe[0], "\n", 5),
                                std::regex(R"(127\.0\.0\.1 "GET / HTTP/1\.1" 200 10 )")));

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(err_pipe[0]);
}

}  // namespace
}  // namespace host::testing
