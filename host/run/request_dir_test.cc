// The temp root, a request's private directory and the pool that keeps
// emptied ones for the next requests.
#include "host/run/request_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <pwd.h>
#include <signal.h>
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

namespace host {
namespace {

class TempRootTest : public ::testing::Test {
 protected:
  cgi::testing::ScratchDirectory scratch_{"webcraft-root"};
  const std::string base_ = scratch_.path();
};

TEST_F(TempRootTest, SweepsStaleRequestDirectoriesAndKeepsOthers) {
  const std::string root = base_ + "/root";
  const std::string dir = ServerTempDir(root);
  ASSERT_EQ(PrepareTempRoot(root), "");
  std::filesystem::create_directories(dir + "/req-stale/inner");
  std::ofstream(dir + "/req-stale/inner/file") << "x";
  std::ofstream(dir + "/keep.txt") << "y";
  ASSERT_EQ(PrepareTempRoot(root), "");
  EXPECT_FALSE(std::filesystem::exists(dir + "/req-stale"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/keep.txt"));
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// Where no cgroup holds a run, what a killed server's programs split off is
// found by the request directory it still holds: as its working directory,
// or only through a descriptor.
TEST_F(TempRootTest, KillsWhatStillHoldsALeftRequestDirectory) {
  const std::string root = base_ + "/root";
  const std::string dir = ServerTempDir(root);
  ASSERT_EQ(PrepareTempRoot(root), "");
  for (const bool by_descriptor : {false, true}) {
    const std::string left = dir + "/req-left";
    std::filesystem::create_directory(left);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      setsid();
      const bool held = by_descriptor ? open(left.c_str(), O_RDONLY | O_DIRECTORY) >= 0
                                      : chdir(left.c_str()) == 0;
      if (by_descriptor && chdir("/") != 0) _exit(1);
      (void)!write(ready[1], held ? "y" : "n", 1);
      for (;;) pause();
    }
    close(ready[1]);
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);
    ASSERT_EQ(held, 'y');
    TempRootSweep swept;
    EXPECT_EQ(PrepareTempRoot(root, nullptr, "webcraft-serve", &swept), "");
    int status = 0;
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended != child) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    EXPECT_EQ(ended, child) << "still running, held by descriptor: " << by_descriptor;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(swept.processes, 1u);
    EXPECT_EQ(swept.directories, 1u);
    EXPECT_FALSE(std::filesystem::exists(left));
  }
}

// A shared root such as the system's temp directory: what others keep there,
// and its mode, are none of the server's business.
TEST_F(TempRootTest, LeavesASharedRootAsItIs) {
  chmod(base_.c_str(), 01777);
  std::filesystem::create_directories(base_ + "/req-someone/inner");
  ASSERT_EQ(PrepareTempRoot(base_), "");
  EXPECT_TRUE(std::filesystem::exists(base_ + "/req-someone/inner"));
  struct stat info {};
  ASSERT_EQ(stat(base_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 01777u);
}

// A server directory the server may not have made is refused untouched,
// whatever request directories it seems to hold.
TEST_F(TempRootTest, RefusesAServerDirectoryItCannotTrust) {
  const std::string dir = ServerTempDir(base_);
  const std::string elsewhere = base_ + "/elsewhere";
  std::filesystem::create_directories(elsewhere + "/req-kept");
  chmod(elsewhere.c_str(), 0700);
  struct {
    const char* what;
    std::function<void()> make;
    std::string kept;  // what must survive
  } cases[] = {
      {"open to others",
       [&] {
         std::filesystem::create_directories(dir + "/req-kept");
         chmod(dir.c_str(), 0755);
       },
       dir + "/req-kept"},
      {"a link to a directory", [&] { std::filesystem::create_directory_symlink(elsewhere, dir); },
       elsewhere + "/req-kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir);
    c.make();
    struct stat before {
    }, after{};
    ASSERT_EQ(stat(dir.c_str(), &before), 0);
    EXPECT_NE(PrepareTempRoot(base_), "");
    EXPECT_TRUE(std::filesystem::exists(c.kept));
    ASSERT_EQ(stat(dir.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);  // refused, not changed
  }
}

TEST_F(TempRootTest, OneServerAtATimeMaySweepARoot) {
  const std::string root = base_ + "/root";
  int held = -1;
  ASSERT_EQ(PrepareTempRoot(root, &held), "");
  std::filesystem::create_directory(ServerTempDir(root) + "/req-live");
  int second = -1;
  EXPECT_NE(PrepareTempRoot(root, &second), "");
  EXPECT_TRUE(std::filesystem::exists(ServerTempDir(root) + "/req-live"));
  close(held);
  EXPECT_EQ(PrepareTempRoot(root, &second), "");
  EXPECT_FALSE(std::filesystem::exists(ServerTempDir(root) + "/req-live"));
  close(second);
}

TEST_F(TempRootTest, RefusesARootThatCouldNotGoOnACommandLine) {
  EXPECT_NE(PrepareTempRoot(base_ + "/with space"), "");
  EXPECT_NE(PrepareTempRoot("relative/root"), "");
}

TEST_F(TempRootTest, RequestDirectoryIsPrivateAndGoesWithEverythingInIt) {
  std::string path;
  {
    auto dir = RequestDir::Create(base_);
    ASSERT_TRUE(dir);
    path = dir->path();
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    const int fd = CreateRequestFile(AT_FDCWD, dir->File("profile.ini").c_str());
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_LT(CreateRequestFile(AT_FDCWD, dir->File("profile.ini").c_str()), 0);  // never reused
    std::filesystem::create_symlink("/etc/passwd", dir->File("link"));
    EXPECT_LT(CreateRequestFile(AT_FDCWD, dir->File("link").c_str()), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists("/etc/passwd"));
}

// Files named in advance are removed by name; what a program left beside
// them still goes, and a directory swapped for a link leads nowhere else.
TEST_F(TempRootTest, RequestDirectoryGoesByExpectedNamesAndEverythingElse) {
  const std::string victim = base_ + "/victim";
  std::filesystem::create_directory(victim);
  std::ofstream(victim + "/request.ini") << "keep";
  for (const char* left : {"", "extra", "swapped"}) {
    SCOPED_TRACE(left);
    std::string path;
    {
      auto dir = RequestDir::Create(base_);
      ASSERT_TRUE(dir);
      path = dir->path();
      std::ofstream(dir->File("request.ini")) << "x";
      for (const char* name : {"request.ini", "response", "content"}) dir->Expect(dir->File(name));
      dir->Expect(base_ + "/victim");  // not inside: never removed by name
      if (std::string(left) == "extra") {
        std::filesystem::create_directory(dir->File("made"));
        std::ofstream(dir->File("made/file")) << "y";
      }
      if (std::string(left) == "swapped") {
        std::filesystem::rename(path, path + ".moved");
        std::filesystem::create_directory_symlink(victim, path);
      }
    }
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(path)),
              std::string(left) == "swapped");
    EXPECT_TRUE(std::filesystem::exists(victim + "/request.ini"));
  }
}

// A program that takes its rights away from its directory, or from one it
// made, must not leave files behind. The rights are no hurdle to root, so
// the removal runs in a child as an ordinary user.
TEST_F(TempRootTest, RequestDirectoryGoesEvenWhenMadeUnwritable) {
  constexpr uid_t kNobody = 65534;
  if (geteuid() == 0) {
    ASSERT_EQ(chown(base_.c_str(), kNobody, kNobody), 0);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // From inside, so that no folder above needs to let that user through.
    if (chdir(base_.c_str()) != 0) _exit(2);
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
    std::string path;
    {
      auto dir = RequestDir::Create(".");
      if (!dir) _exit(3);
      path = dir->path();
      std::ofstream(dir->File("left")) << "x";
      mkdir(dir->File("locked").c_str(), 0700);
      std::ofstream(dir->File("locked/inside")) << "y";
      chmod(dir->File("locked").c_str(), 0);
      chmod(path.c_str(), 0500);
    }
    _exit(access(path.c_str(), F_OK) == 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The inode of the file open as `fd`, after checking that it is empty,
// the caller's and mode 0644 (0 when it is not).
ino_t EmptyRequestFile(int fd) {
  struct stat info {};
  const bool as_made = fstat(fd, &info) == 0 && info.st_size == 0 && info.st_uid == geteuid() &&
                       (info.st_mode & 07777) == 0644;
  close(fd);
  return as_made ? info.st_ino : 0;
}

// A directory given back comes out again as it was made, with what was kept
// for it: its rules, and its files, empty again; the pool's own directories
// go with the pool.
TEST_F(TempRootTest, AKeptRequestDirectoryComesBackAsItWasMade) {
  int made = 0;
  auto make = [&] {
    ++made;
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
  };
  std::string path;
  {
    RequestDirPool pool(base_);
    int kept = -1;
    ino_t profile = 0;
    int unkept_profile = -1;
    {
      auto dir = pool.Take();
      ASSERT_TRUE(dir);
      path = dir->path();
      kept = dir->KeptDescriptor("rules", make);
      const int fd = dir->OpenEmptyFile("request.ini");
      ASSERT_EQ(write(fd, "x", 1), 1);
      struct stat info {};
      ASSERT_EQ(fstat(fd, &info), 0);
      profile = info.st_ino;
      close(fd);
      // What a program given the directory may do to it.
      ASSERT_EQ(chmod(path.c_str(), 0777), 0);
      if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
      }
    }
    {
      auto again = pool.Take();
      ASSERT_TRUE(again);
      EXPECT_EQ(again->path(), path);
      EXPECT_TRUE(TempRootIsEmpty(base_));
      struct stat info {};
      ASSERT_EQ(stat(path.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0700u);
      EXPECT_EQ(info.st_uid, geteuid());
      EXPECT_EQ(again->KeptDescriptor("rules", make), kept);
      EXPECT_EQ(made, 1);
      unkept_profile = again->OpenEmptyFile("request.ini");
      EXPECT_EQ(EmptyRequestFile(dup(unkept_profile)), profile);
      // A run that Landlock does not confine keeps no file: it goes.
      again->RefuseFileReuse();
    }
    auto unkept = pool.Take();
    ASSERT_TRUE(unkept);
    EXPECT_EQ(unkept->path(), path);
    struct stat gone {};
    ASSERT_EQ(fstat(unkept_profile, &gone), 0);
    close(unkept_profile);
    EXPECT_EQ(gone.st_nlink, 0u);
    EXPECT_NE(EmptyRequestFile(unkept->OpenEmptyFile("request.ini")), 0u);
    std::ofstream(unkept->File("left")) << "y";
    EXPECT_FALSE(TempRootIsEmpty(base_));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A directory that is not as it was made is removed, with what was kept for
// it, and the next request gets a new one.
TEST_F(TempRootTest, ARequestDirectoryNotAsMadeIsNeverReused) {
  RequestDirPool pool(base_);
  std::vector<int> still_open;
  const std::string outside = base_ + "/outside";
  // A kept file, as a program could leave it.
  auto profile = [](RequestDir& dir) {
    close(dir.OpenEmptyFile("request.ini"));
    return dir.File("request.ini");
  };
  const std::function<void(RequestDir&)> cases[] = {
      [](RequestDir& dir) { std::ofstream(dir.File("left")) << "x"; },
      [](RequestDir& dir) { mkdir(dir.File("made").c_str(), 0700); },
      [](RequestDir& dir) { dir.RefuseReuse(); },
      [](RequestDir& dir) {
        // An attribute a later request's program could read; a file
        // system without user attributes cannot carry one.
        if (setxattr(dir.path().c_str(), "user.note", "x", 1, 0) != 0) dir.RefuseReuse();
      },
      // Kept files: still open in a process beyond the run, which could
      // read the next request's, linked elsewhere, replaced, opened to
      // others or marked (by a program that runs as the server's user).
      [&](RequestDir& dir) { still_open.push_back(open(profile(dir).c_str(), O_RDONLY)); },
      [&](RequestDir& dir) { chmod(profile(dir).c_str(), 0666); },
      [&](RequestDir& dir) { link(profile(dir).c_str(), outside.c_str()); },
      [&](RequestDir& dir) {
        std::ofstream(dir.File("new")) << "x";
        rename(dir.File("new").c_str(), profile(dir).c_str());
      },
      [&](RequestDir& dir) {
        if (setxattr(profile(dir).c_str(), "user.note", "x", 1, 0) != 0) dir.RefuseReuse();
      },
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    std::string path;
    int kept = -1;
    {
      auto dir = pool.Take();
      ASSERT_TRUE(dir);
      path = dir->path();
      kept = dir->KeptDescriptor("rules", [] { return open("/dev/null", O_RDONLY | O_CLOEXEC); });
      cases[i](*dir);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(fcntl(kept, F_GETFD), -1);
    auto next = pool.Take();
    ASSERT_TRUE(next);
    EXPECT_NE(next->path(), path);
    for (int fd : still_open) close(fd);
    still_open.clear();
    unlink(outside.c_str());
  }
}

// Sets an environment variable for one scope, or unsets it for nullptr.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The user's TMPDIR wins; otherwise only a memory-backed folder that could
// stand on a command line is taken, the user's runtime folder first.
TEST(DefaultTempRoot, TakesTmpdirElseAMemoryBackedFolder) {
  struct statfs shm {};
  if (statfs("/dev/shm", &shm) != 0 || shm.f_type != TMPFS_MAGIC)
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  char runtime[] = "/dev/shm/webcraft-runtime-XXXXXX";
  ASSERT_NE(mkdtemp(runtime), nullptr);
  const std::string spaced = std::string(runtime) + "/a b";
  ASSERT_EQ(mkdir(spaced.c_str(), 0700), 0);
  struct {
    const char* tmpdir;
    const char* runtimeDir;
    std::string expected;
  } cases[] = {
      {"/srv/chosen", runtime, "/srv/chosen"},
      {"", runtime, runtime},
      {nullptr, runtime, runtime},
      {nullptr, "/proc", "/dev/shm"},
      {nullptr, spaced.c_str(), "/dev/shm"},
      {nullptr, "dev/shm", "/dev/shm"},
      {nullptr, nullptr, "/dev/shm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tmpdir ? c.tmpdir : "(unset)") + " / " +
                 (c.runtimeDir ? c.runtimeDir : "(unset)"));
    ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    ScopedEnv runtime_dir("XDG_RUNTIME_DIR", c.runtimeDir);
    EXPECT_EQ(DefaultTempRoot(), c.expected);
  }
  rmdir(spaced.c_str());
  rmdir(runtime);
}

}  // namespace
}  // namespace host
