// A gateway program started as a CGI program answers every request exactly
// as webcraft-cgi running it with a profile does, and leaves nothing of the
// request behind, however it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "cgi/testing/scratch_directory.h"
#include "tests/cgi_mode/cgi_runs.h"

namespace cgi_mode {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

std::string ProgramPath(const std::string& name) {
  return std::string(CGI_MODE_BIN_DIR) + "/" + name;
}

std::vector<std::string> Argv(const std::string& program, const CgiCase& c) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  return argv;
}

std::size_t EntriesIn(const fs::path& dir) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// True once the process holds a file that has no name left, as its body's
// file is from the moment it is made.
bool HoldsAnUnnamedFile(pid_t pid) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.ends_with(" (deleted)")) return true;
  }
  return false;
}

// Everything under `dir` that holds a byte or names a file.
std::vector<fs::path> FilesUnder(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (!entry.is_directory()) files.push_back(entry.path());
  return files;
}

}  // namespace

void PrintTo(const CgiCase& c, std::ostream* out) { *out << c.name; }

namespace {

class CgiModeTest : public ::testing::TestWithParam<CgiCase> {
 protected:
  cgi::testing::ScratchDirectory scratch_{"cgi-mode"};
};

TEST_P(CgiModeTest, AnswersAsTheAdapterDoesAndLeavesNothing) {
  const CgiCase& c = GetParam();
  const fs::path direct_temp = fs::path(scratch_.path()) / "direct";
  fs::create_directory(direct_temp);
  Environment direct_env = VariablesOf(c);
  direct_env["TMPDIR"] = direct_temp;
  const CgiRun direct = RunCgi(Argv(ProgramPath(c.program), c), direct_env, c.body, seconds(20));

  Environment adapter_env = VariablesOf(c);
  adapter_env["WEBCRAFT_PROGRAM"] = ProgramPath(c.program);
  // The adapter's programs run as another user when the test runs as
  // root, and must pass through to their request directories.
  fs::permissions(scratch_.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  adapter_env["WEBCRAFT_TEMP_ROOT"] = scratch_.path() + "/adapter";
  adapter_env["PATH"] = "/usr/bin:/bin";
  // A sanitizer build's programs are linked dynamically, and reserve more
  // address space than the adapter grants by default.
  adapter_env["WEBCRAFT_PROGRAM_READS"] = "/usr:/etc:/proc";
  adapter_env["WEBCRAFT_MAX_ADDRESS_SPACE"] = "0";
  const CgiRun adapter = RunCgi(Argv(CGI_MODE_ADAPTER, c), adapter_env, c.body, seconds(20));

  ASSERT_TRUE(direct.finished);
  EXPECT_EQ(StatusOf(direct.output), c.status) << direct.output.substr(0, 300);
  EXPECT_EQ(StatusOf(adapter.output), c.status) << adapter.output.substr(0, 300);
  const std::string compared = WithoutRequestPaths(direct.output);
  EXPECT_FALSE(compared.empty());
  EXPECT_EQ(compared, WithoutRequestPaths(adapter.output));
  EXPECT_EQ(EntriesIn(direct_temp), 0u);
}

INSTANTIATE_TEST_SUITE_P(Requests, CgiModeTest, ::testing::ValuesIn(CgiCases()),
                         [](const auto& info) { return info.param.name; });

// With its profile on the command line a program is in profile mode, even
// where the environment says CGI: it answers into the output file only.
TEST(CgiModeStart, AProfileArgumentWinsOverTheEnvironment) {
  cgi::testing::ScratchDirectory scratch("cgi-mode-profile");
  const std::string profile = scratch.path() + "/p.ini";
  const std::string output = scratch.path() + "/out";
  std::ofstream(profile) << "[CGI]\r\nRequest Method=GET\r\n[System]\r\nGMT Offset=0\r\n"
                            "Output File="
                         << output << "\r\n";
  const CgiRun run =
      RunCgi({ProgramPath("sample"), profile},
             {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "GET"}}, "", seconds(20));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "");
  std::ifstream written(output, std::ios::binary);
  std::string first_line;
  std::getline(written, first_line);
  EXPECT_EQ(first_line, "Content-type: text/html\r");
}

// A response past the memory a web server lets its programs have ends in
// the error page, which says, as for a full disk, that the output could
// not be written and why. (A sanitizer's runtime reserves more address
// space than such a limit leaves.)
TEST(CgiModeStart, AResponseBeyondTheMemoryLimitEndsInTheErrorPage) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer cannot run under an address space limit";
#endif
#ifdef __has_feature
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer cannot run under an address space limit";
#endif
#endif
  const CgiRun run = RunCgi(
      {"/usr/bin/prlimit", "--as=" + std::to_string(64 << 20), ProgramPath("cgi_probe")},
      {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "GET"}, {"PATH_INFO", "/endless"}}, "",
      seconds(60));
  ASSERT_TRUE(run.finished);
  // Ended by the error page's exit, not by a signal.
  EXPECT_NE(run.status, -1) << run.errors;
  EXPECT_EQ(StatusOf(run.output), 500) << run.output.substr(0, 300);
  EXPECT_NE(run.output.find("Cannot allocate memory"), std::string::npos)
      << run.output.substr(0, 1000);
  EXPECT_LT(run.output.size(), 4096u);
}

// A server that gives up on a request while its body is still coming ends
// the program: neither SIGTERM nor SIGKILL, which nothing can catch, leaves
// a file or a byte of the body behind, and SIGTERM not even a folder.
TEST(CgiModeStart, AProgramEndedWhileItWaitsForTheBodyLeavesNoBody) {
  for (int signal : {SIGTERM, SIGKILL}) {
    cgi::testing::ScratchDirectory scratch("cgi-mode-signal");
    int body[2];
    ASSERT_EQ(pipe(body), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(body[0], 0);
      close(body[1]);
      const std::string tmpdir = "TMPDIR=" + scratch.path();
      char* envp[] = {const_cast<char*>("GATEWAY_INTERFACE=CGI/1.1"),
                      const_cast<char*>("REQUEST_METHOD=POST"),
                      const_cast<char*>("CONTENT_TYPE=text/plain"),
                      const_cast<char*>("CONTENT_LENGTH=1000"),
                      const_cast<char*>(tmpdir.c_str()),
                      nullptr};
      const std::string program = ProgramPath("sample");
      char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
      execve(argv[0], argv, envp);
      _exit(127);
    }
    close(body[0]);
    ASSERT_EQ(write(body[1], "secret body", 11), 11);
    const auto until = std::chrono::steady_clock::now() + seconds(10);
    while (!HoldsAnUnnamedFile(child) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(HoldsAnUnnamedFile(child));
    // The body has been read into the content file by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    close(body[1]);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(FilesUnder(scratch.path()), std::vector<fs::path>{});
    if (signal == SIGTERM) {
      EXPECT_EQ(EntriesIn(scratch.path()), 0u);
    }
  }
}

}  // namespace
}  // namespace cgi_mode
