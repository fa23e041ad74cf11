#include "host/run/process_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "cgi/testing/scratch_directory.h"
#include "host/run/confinement.h"
#include "host/run/request_dir.h"
#include "host/run/run_cgroup.h"

namespace host {
namespace {

TEST(RunProgram, ReportsAProgramThatCannotStart) {
  cgi::testing::ScratchDirectory scratch;
  std::optional<RequestDir> dir = RequestDir::Create(scratch.path());
  ASSERT_TRUE(dir);
  RunLimits limits;
  ASSERT_EQ(PrepareConfinement(limits.confinement, nullptr), "");
  const RunOutcome outcome = RunProgram("/nonexistent/program", "/x.ini", *dir, limits);
  EXPECT_EQ(outcome.kind, RunOutcome::Kind::kSpawnFailed);
  EXPECT_EQ(outcome.code, ENOENT);
}

// A request that waited its turn may have lost its client, or its server
// may be stopping: its program is then not started at all. The program
// here does not exist, so a start that is tried shows as ENOENT.
TEST(RunProgram, StartsNothingOnceItsCallerHasSaidToStop) {
  cgi::testing::ScratchDirectory scratch;
  RunLimits limits;
  ASSERT_EQ(PrepareConfinement(limits.confinement, nullptr), "");
  enum class Said { kStop, kHangUp, kStopRecord, kOtherRecord, kNothing };
  const struct {
    const char* name;
    Said said;
    RunOutcome::Kind expected;
  } cases[] = {
      {"the stop descriptor readable", Said::kStop, RunOutcome::Kind::kStopped},
      {"the client gone", Said::kHangUp, RunOutcome::Kind::kStopped},
      {"a record that gives the request up", Said::kStopRecord, RunOutcome::Kind::kStopped},
      {"a record that does not", Said::kOtherRecord, RunOutcome::Kind::kSpawnFailed},
      {"nothing", Said::kNothing, RunOutcome::Kind::kSpawnFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int stop_pipe[2], connection[2];
    ASSERT_EQ(pipe2(stop_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, connection), 0);
    const bool record = c.said == Said::kStopRecord || c.said == Said::kOtherRecord;
    if (c.said == Said::kStop) {
      EXPECT_EQ(write(stop_pipe[1], "x", 1), 1);
    }
    if (c.said == Said::kHangUp) close(std::exchange(connection[1], -1));
    if (record) {
      EXPECT_EQ(write(connection[1], c.said == Said::kStopRecord ? "s" : "o", 1), 1);
    }
    RunStop stop{stop_pipe[0], connection[0], {}};
    if (record)
      stop.readable = [&] {
        char record = 0;
        return read(connection[0], &record, 1) == 1 && record == 's';
      };
    std::optional<RequestDir> dir = RequestDir::Create(scratch.path());
    ASSERT_TRUE(dir);
    const RunOutcome outcome = RunProgram("/nonexistent/program", "/x.ini", *dir, limits, stop);
    EXPECT_EQ(outcome.kind, c.expected) << outcome.Describe();
    for (int fd : {stop_pipe[0], stop_pipe[1], connection[0], connection[1]})
      if (fd >= 0) close(fd);
  }
}

// The programs' user is read from the password file as the system's own
// lookup would find it, and root is never taken.
// A ruleset kept with a directory names the program file it was built for:
// a program replaced on disk since (a new file renamed over the old, as an
// installation does) still runs there.
TEST(RunProgram, AProgramReplacedOnDiskStillRunsInAKeptDirectory) {
  if (!RunCgroup::Available()) GTEST_SKIP() << "directories are kept only for runs in a cgroup";
  cgi::testing::ScratchDirectory scratch;
  ASSERT_EQ(chmod(scratch.path().c_str(), 0711), 0);
  const std::string program = scratch.path() + "/true";
  auto install = [&] {
    std::filesystem::copy_file("/bin/true", program + ".new");
    std::filesystem::rename(program + ".new", program);
  };
  install();
  RunLimits limits;
  // /bin/true needs the system's loader and libraries.
  limits.confinement.programReads = {"/usr", "/lib", "/lib64"};
  ASSERT_EQ(PrepareConfinement(limits.confinement, nullptr), "");
  if (limits.confinement.landlockAbi == 0) GTEST_SKIP() << "no Landlock here";
  RequestDirPool pool(scratch.path());
  std::string first;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::optional<RequestDir> dir = pool.Take();
    ASSERT_TRUE(dir);
    if (run == 0) first = dir->path();
    EXPECT_EQ(dir->path(), first);
    const RunOutcome outcome = RunProgram(program, dir->File("x.ini"), *dir, limits);
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::kExited) << outcome.Describe();
    EXPECT_EQ(outcome.code, 0);
    install();
  }
}

// Root would otherwise run the programs as itself.
TEST(RunProgram, RefusesToRunAsRootUnlessToldAsWhom) {
  if (geteuid() != 0) GTEST_SKIP() << "checks what root may do";
  cgi::testing::ScratchDirectory scratch;
  std::optional<RequestDir> dir = RequestDir::Create(scratch.path());
  ASSERT_TRUE(dir);
  const RunOutcome outcome = RunProgram("/bin/true", "/x.ini", *dir, RunLimits{});
  EXPECT_EQ(outcome.kind, RunOutcome::Kind::kSpawnFailed);
  EXPECT_EQ(outcome.code, EPERM);
}

}  // namespace
}  // namespace host
