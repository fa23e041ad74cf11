// The server's decisions that need no socket: which program a path names,
// which request heads are refused, the command line, and the temp root.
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
#include "host/gateway/admission.h"
#include "host/gateway/program_route.h"
#include "host/gateway/settings.h"
#include "host/run/confinement.h"
#include "host/run/process_runner.h"
#include "host/run/request_dir.h"
#include "host/run/run_cgroup.h"
#include "host/serve/request_checks.h"
#include "host/serve/static_files.h"

namespace host {
namespace {

TEST(MatchRoute, NamesOnlyAllowedProgramsAndNeverAFilePath) {
  const std::set<std::string> allowed = {"pizza", "varview"};
  struct {
    const char* path;
    RouteKind kind;
    const char* name;
    const char* logical;
  } cases[] = {
      {"/cgi-win/pizza.exe", RouteKind::kProgram, "pizza", ""},
      {"/cgi-win/varview.exe/form", RouteKind::kProgram, "varview", "/form"},
      {"/cgi-win/varview.exe/", RouteKind::kProgram, "varview", "/"},
      {"/cgi-win/varview.exe/a/b c", RouteKind::kProgram, "varview", "/a/b c"},
      {"/cgi-win/sample.exe", RouteKind::kUnknownProgram, "", ""},  // built, but not allowed
      {"/cgi-win/../pizza.exe", RouteKind::kUnknownProgram, "", ""},
      {"/cgi-win/pizza", RouteKind::kUnknownProgram, "", ""},
      {"/cgi-win/.exe", RouteKind::kUnknownProgram, "", ""},
      {"/cgi-win/", RouteKind::kUnknownProgram, "", ""},
      {"/cgi-win", RouteKind::kUnknownProgram, "", ""},
      {"//cgi-win/pizza.ini", RouteKind::kUnknownProgram, "", ""},
      {"///cgi-win", RouteKind::kUnknownProgram, "", ""},
      {"//cgi-win//pizza.exe", RouteKind::kUnknownProgram, "", ""},
      {"/cgi-win//pizza.exe", RouteKind::kUnknownProgram, "", ""},
      {"//cgi-winx/pizza.exe", RouteKind::kDocument, "", ""},
      {"/cgi-winx/pizza.exe", RouteKind::kDocument, "", ""},
      {"/varview.htm", RouteKind::kDocument, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const RouteMatch match = MatchRoute(c.path, allowed);
    EXPECT_EQ(match.kind, c.kind);
    EXPECT_EQ(match.program.name, c.name);
    EXPECT_EQ(match.program.logicalPath, c.logical);
  }
  EXPECT_EQ(MatchRoute("/cgi-win/pizza.exe/x", allowed).program.executablePath,
            "/cgi-win/pizza.exe");
}

class DocumentRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    std::filesystem::create_directories(root_ + "/dir");
    std::ofstream(root_ + "/dir/page.htm") << "page";
  }

  // The status, read on another thread: a lookup that waits for something
  // to open a FIFO's other end is let go after a while and counts as a hang.
  int StatusOf(const std::string& path, const std::string& fifo = "") {
    auto serving = std::async(std::launch::async, [&] {
      return ServeDocument(root_, "GET", path).status;
    });
    if (!fifo.empty() && serving.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      close(open(fifo.c_str(), O_WRONLY));
      ADD_FAILURE() << path << " waited for a writer";
    }
    return serving.get();
  }
  cgi::testing::ScratchDirectory scratch_{"webcraft-docs"};
  std::string root_;
};

TEST_F(DocumentRootTest, ServesOnlyRegularFilesAndNeverWaitsOnAFifo) {
  EXPECT_EQ(StatusOf("/dir/page.htm"), 200);
  ASSERT_EQ(mkfifo((root_ + "/pipe.htm").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((root_ + "/dir/index.htm").c_str(), 0600), 0);
  EXPECT_EQ(StatusOf("/pipe.htm", root_ + "/pipe.htm"), 404);
  EXPECT_EQ(StatusOf("/dir/", root_ + "/dir/index.htm"), 404);
}

TEST_F(DocumentRootTest, RefusesEmptySegmentsButNotATrailingSlash) {
  std::ofstream(root_ + "/index.htm") << "top";
  const std::pair<const char*, int> cases[] = {
      {"/", 200},          {"/dir/page.htm", 200}, {"//dir/page.htm", 404},
      {"/dir//page.htm", 404}, {"//", 404},           {"/dir/page.htm/", 404},
  };
  for (const auto& [path, status] : cases) EXPECT_EQ(StatusOf(path), status) << path;
}

TEST_F(DocumentRootTest, FollowsNoSymbolicLinkAnywhereOnThePath) {
  cgi::testing::ScratchDirectory outside_scratch("webcraft-outside");
  const std::string& outside = outside_scratch.path();
  std::ofstream(outside + "/secret.htm") << "secret";
  std::filesystem::create_directory_symlink(outside, root_ + "/out");
  std::filesystem::create_directory_symlink(root_ + "/dir", root_ + "/dir/again");
  std::filesystem::create_symlink(root_ + "/dir/page.htm", root_ + "/dir/alias.htm");
  for (const char* path : {"/out/secret.htm", "/out/", "/dir/again/page.htm", "/dir/alias.htm"})
    EXPECT_EQ(StatusOf(path), 404) << path;
  EXPECT_EQ(StatusOf("/dir/page.htm"), 200);
}

std::vector<HttpHeader> Headers(std::initializer_list<HttpHeader> list) { return list; }

// Each waiter joins the queue before the next one starts, so the order in
// which they get a slot is the order in which they asked; a freed slot goes
// to the first of them, never to a request that comes just then.
TEST(AdmissionQueue, HandsFreedSlotsOverFirstComeFirstServed) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  Admission admission(1, 3);
  std::optional<Admission::Slot> held(admission.Acquire(milliseconds(0)));
  ASSERT_TRUE(*held);
  std::mutex mutex;
  std::vector<int> served;
  std::promise<void> go;
  std::shared_future<void> went = go.get_future().share();
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      const Admission::Slot slot = admission.Acquire(seconds(10));
      {
        std::lock_guard lock(mutex);
        served.push_back(slot ? i : -1);
      }
      went.wait();
    });
    while (admission.waiting() < static_cast<std::size_t>(i) + 1) std::this_thread::yield();
  }
  EXPECT_FALSE(admission.Acquire(seconds(10)));  // the queue is full: turned away at once
  held.reset();
  EXPECT_FALSE(admission.Acquire(milliseconds(0)));  // the slot went to the first waiter
  go.set_value();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(admission.running(), 0u);
  EXPECT_EQ(admission.waiting(), 0u);
}

TEST(AdmissionQueue, AWaiterThatRunsOutOfTimeLeavesTheQueue) {
  Admission admission(1, 1);
  const Admission::Slot held = admission.Acquire(std::chrono::milliseconds(0));
  EXPECT_FALSE(admission.Acquire(std::chrono::milliseconds(20)));
  EXPECT_EQ(admission.waiting(), 0u);
  EXPECT_EQ(admission.running(), 1u);
}

TEST(CheckFraming, RefusesWhatTwoParsersCouldReadTwoWays) {
  struct {
    std::vector<HttpHeader> headers;
    int status;  // 0: accepted
  } cases[] = {
      {Headers({{"Content-Length", "10"}}), 0},
      {Headers({{"transfer-encoding", "Chunked"}}), 0},
      {Headers({{"Content-Length", "10"}, {"content-length", "10"}}), 400},
      {Headers({{"Content-Length", "10"}, {"Transfer-Encoding", "chunked"}}), 400},
      {Headers({{"Content-Length", "+10"}}), 400},
      {Headers({{"Content-Length", "1 0"}}), 400},
      {Headers({{"Transfer-Encoding", "gzip, chunked"}}), 501},
      {Headers({{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}), 501},
      {Headers({{"Content-Length", "1001"}}), 413},
      {Headers({{"Content-Length", "99999999999999999999999"}}), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers[0].name + ": " + c.headers[0].value);
    const auto error = CheckFraming(c.headers, 1000);
    EXPECT_EQ(error ? error->status : 0, c.status);
  }
}

TEST(ParseServeOptions, ReadsFlagsAndNamesTheBadOne) {
  ServerConfig config;
  EXPECT_EQ(ParseServeOptions({"--listen", "0.0.0.0:9000", "--admin", "a@b", "--debug-mode",
                               "--deadline", "5", "--program-names", "pizza,sample",
                               "--queue", "0", "--queue-wait", "2", "--max-connections-per-ip",
                               "4", "--min-send-rate", "0", "--program-reads", "/srv/a",
                               "--program-reads", "/srv/b", "--program-connects", "--run-as",
                               "www-data", "--max-processes", "0", "--max-address-space", "0"},
                              config),
            "");
  const Confinement& confinement = config.gateway.limits.confinement;
  EXPECT_EQ(confinement.programReads, (std::vector<std::string>{"/srv/a", "/srv/b"}));
  EXPECT_TRUE(confinement.allowConnect);
  EXPECT_FALSE(confinement.requireConfinement);
  EXPECT_EQ(confinement.runAs, "www-data");
  EXPECT_EQ(config.gateway.limits.max_processes, 0u);
  EXPECT_EQ(config.gateway.limits.max_address_space, 0u);
  EXPECT_EQ(config.listenAddress, "0.0.0.0");
  EXPECT_EQ(config.port, 9000);
  EXPECT_EQ(config.gateway.settings.serverAdmin, "a@b");
  EXPECT_TRUE(config.gateway.settings.debugMode);
  EXPECT_EQ(config.gateway.limits.deadline, std::chrono::seconds(5));
  EXPECT_EQ(config.programs, (std::set<std::string>{"pizza", "sample"}));
  EXPECT_EQ(config.limits.queueCap, 0u);  // zero is a setting, not "the default"
  EXPECT_EQ(config.gateway.queueWait, std::chrono::seconds(2));
  EXPECT_EQ(config.limits.maxConnectionsPerIp, 4u);
  EXPECT_EQ(config.limits.slow.minSendBytesPerSecond, 0u);
  EXPECT_EQ(ParseServeOptions({"--listen", "[::1]:80"}, config), "");
  EXPECT_EQ(config.listenAddress, "::1");

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--listen", "localhost"}, {"--listen", "1.2.3.4:70000"},
        {"--deadline", "soon"}, {"--program-names", "../bin/sh"}, {"--root"}, {"--bogus"},
        {"--program-reads", "relative/dir"}}) {
    const std::string error = ParseServeOptions(bad, config);
    const std::size_t named = error.find(bad[0]);
    EXPECT_NE(named, std::string::npos) << error;
    EXPECT_EQ(error.find(bad[0], named + 1), std::string::npos) << "named twice: " << error;
  }
}

TEST(ParseServeOptions, GivesTheProgramsAnAdminAddressByDefault) {
  ServerConfig config;
  ASSERT_EQ(ParseServeOptions({"--server-name", "shop.example"}, config), "");
  EXPECT_EQ(config.gateway.settings.serverAdmin, "webmaster@shop.example");
  ServerConfig own;
  ASSERT_EQ(ParseServeOptions({"--admin", "me@example.org"}, own), "");
  EXPECT_EQ(own.gateway.settings.serverAdmin, "me@example.org");
}

TEST(CheckServeConfig, RefusesWhatWouldFailEveryRequest) {
  cgi::testing::ScratchDirectory scratch("webcraft-check");
  const std::string base = scratch.path();
  std::filesystem::create_directory(base + "/docroot");
  std::filesystem::create_directory(base + "/bin");
  std::ofstream(base + "/bin/prog") << "#!/bin/sh\n";
  std::filesystem::permissions(base + "/bin/prog", std::filesystem::perms::owner_all);
  std::ofstream(base + "/bin/plain") << "not a program";
  std::filesystem::create_directory(base + "/bin/folder");
  auto config_with = [&](const std::string& root, const std::string& programs,
                         std::set<std::string> names) {
    ServerConfig config;
    config.documentRoot = root;
    config.gateway.programDir = programs;
    config.programs = std::move(names);
    return config;
  };
  EXPECT_EQ(CheckServeConfig(config_with(base + "/docroot", base + "/bin", {"prog"})), "");
  struct Case {
    ServerConfig config;
    std::string error;
  } cases[] = {
      {config_with(base + "/none", base + "/bin", {"prog"}),
       "--root: no such folder: " + base + "/none"},
      {config_with(base + "/bin/prog", base + "/bin", {"prog"}),
       "--root: no such folder: " + base + "/bin/prog"},
      {config_with(base + "/docroot", base + "/none", {"prog"}),
       "--programs: no such folder: " + base + "/none"},
      {config_with(base + "/docroot", base + "/bin", {"prog", "foo"}),
       "--program-names: no executable program " + base + "/bin/foo"},
      {config_with(base + "/docroot", base + "/bin", {"folder"}),
       "--program-names: no executable program " + base + "/bin/folder"},
      {config_with(base + "/docroot", base + "/bin", {"plain"}),  // no execute bit, even for root
       "--program-names: no executable program " + base + "/bin/plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckServeConfig(c.config), c.error);
}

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

// A shared root such as the system's temp directory: what others keep there,
// and its mode, are none of the server's business.
TEST_F(TempRootTest, LeavesASharedRootAsItIs) {
  chmod(base_.c_str(), 01777);
  std::filesystem::create_directories(base_ + "/req-someone/inner");
  ASSERT_EQ(PrepareTempRoot(base_), "");
  EXPECT_TRUE(std::filesystem::exists(base_ + "/req-someone/inner"));
  struct stat info{};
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
    struct stat before{}, after{};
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
  struct stat info{};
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
      struct stat info{};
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
      struct stat info{};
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
    struct stat gone{};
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
  struct statfs shm{};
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
TEST(PrepareConfinement, FindsTheProgramsUserAsTheSystemDoes) {
  if (geteuid() != 0) GTEST_SKIP() << "looks a user up only when started as root";
  for (const char* name : {"nobody", "www-data", "daemon"}) {
    SCOPED_TRACE(name);
    const passwd* expected = getpwnam(name);
    ASSERT_NE(expected, nullptr);
    Confinement confinement;
    confinement.runAs = name;
    ASSERT_EQ(PrepareConfinement(confinement, nullptr), "");
    EXPECT_EQ(confinement.uid, expected->pw_uid);
    EXPECT_EQ(confinement.gid, expected->pw_gid);
  }
  for (const auto& [name, error] : {std::pair{"root", "the programs may not run as root: root"},
                                    {"nobod", "no such user to run the programs as: nobod"},
                                    {"nobody:", "no such user to run the programs as: nobody:"}}) {
    Confinement confinement;
    confinement.runAs = name;
    EXPECT_EQ(PrepareConfinement(confinement, nullptr), error);
  }
}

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
