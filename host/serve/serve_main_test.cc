// webcraft-serve as a program: it says where it listens once it accepts
// requests, serves, and ends cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "host/run/cgroup_hierarchy.h"
#include "host/run/directory_tree.h"
#include "host/run/left_processes.h"
#include "host/run/request_dir.h"
#include "host/run/run_cgroup.h"
#include "host/testing/http_client.h"
#include "host/testing/processes.h"
#include "host/testing/test_server.h"

namespace host::testing {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(ServeMain, AnnouncesItsPortServesAndStopsOnSigterm) {
  ServeProcess serve;
  ASSERT_EQ(serve.error(), "");
  const HttpReply reply = Get(serve.port(), "/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "main index");
  EXPECT_TRUE(std::regex_search(
      serve.ReadLogUntil("\n", 5),
      std::regex(R"(^127\.0\.0\.1 - - \[\d\d/\w{3}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] )"
                 R"("GET / HTTP/1\.1" 200 10 \d+ms)")));
  EXPECT_TRUE(std::filesystem::exists(ServerTempDir(serve.temp_root())));

  const int status = serve.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A clean stop takes its emptied folder along, and only that.
  EXPECT_FALSE(std::filesystem::exists(ServerTempDir(serve.temp_root())));
  EXPECT_TRUE(std::filesystem::exists(serve.temp_root()));
}

// As logrotate does it: move the log away, send SIGHUP, and the next lines
// go to a new file at the old path.
TEST(ServeMain, WritesItsAccessLogToAFileOpenedAnewOnSighup) {
  cgi::testing::ScratchDirectory scratch("webcraft-log");
  const std::string log = scratch.path() + "/access.log";
  ServeProcess serve({"--access-log", log});
  ASSERT_EQ(serve.error(), "");
  auto logged = [](const std::string& path, const std::string& text) {
    for (int tries = 0; tries < 100; ++tries) {
      if (ReadAll(path).find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  };
  EXPECT_EQ(Get(serve.port(), "/").status, 200);
  EXPECT_TRUE(logged(log, "\"GET / HTTP/1.1\" 200 "));
  ASSERT_EQ(std::rename(log.c_str(), (log + ".1").c_str()), 0);
  kill(serve.pid(), SIGHUP);
  // The reopening is not announced: ask until a request lands in the new file.
  bool moved = false;
  for (int tries = 0; tries < 50 && !moved; ++tries) {
    EXPECT_EQ(Get(serve.port(), "/again").status, 404);
    moved = logged(log, "\"GET /again HTTP/1.1\" 404 ");
  }
  EXPECT_TRUE(moved);
  EXPECT_NE(ReadAll(log + ".1").find("\"GET / HTTP/1.1\" 200 "), std::string::npos);
  const int status = serve.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// What would fail every request is refused at start, naming the flag and
// the path; so is a second server on the same temp root, with the way out.
TEST(ServeMain, RefusesAtStartWhatWouldFailEveryRequest) {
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
    ServeProcess serve(c.flags);
    EXPECT_EQ(serve.Wait(), 2) << c.said;
    EXPECT_NE(serve.error().find(c.said), std::string::npos) << serve.error();
  }

  ServeProcess first;
  ASSERT_EQ(first.error(), "");
  ServeProcess second({"--temp-root", first.temp_root()});
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(second.error().find("is in use by another server; give this one another --temp-root"),
            std::string::npos)
      << second.error();
}

// Every line it writes is its own, prefixed: a port in use is said once,
// with the reason, and a misspelt flag in one line, not the whole help.
TEST(ServeMain, SaysWhyItCannotStartInOneLineOfItsOwn) {
  ServeProcess first;
  ASSERT_EQ(first.error(), "");
  const std::string taken = "127.0.0.1:" + std::to_string(first.port());
  struct Case {
    std::vector<std::string> flags;
    int status;
    std::string said;
  } cases[] = {
      {{"--listen", taken},
       1,
       "webcraft-serve: cannot listen on " + taken + ": Address already in use\n"},
      {{"--progam-names", "sample"},
       2,
       "webcraft-serve: unknown flag: --progam-names (did you mean --program-names? "
       "webcraft-serve --help lists every flag)\n"},
  };
  for (const Case& c : cases) {
    ServeProcess serve(c.flags);
    EXPECT_EQ(serve.Wait(), c.status) << c.said;
    std::string last_line = serve.start_log();
    // Started as root, it first says whom the programs run as.
    if (const std::size_t end = last_line.rfind('\n', last_line.size() - 2);
        end != std::string::npos)
      last_line = last_line.substr(end + 1);
    EXPECT_EQ(last_line, c.said) << serve.start_log();
    EXPECT_TRUE(std::regex_search(serve.start_log(), std::regex("^(webcraft-serve: [^\n]*\n)+$")))
        << serve.start_log();
  }
}

// A program that is built but not on the list gets the same 404 as one that
// is not there, so that a client learns nothing of the folder; the log
// says which it was.
TEST(ServeMain, LogsWhetherAnUnknownProgramIsOnlyMissingFromTheList) {
  ServeProcess serve({"--program-names", "sample"});
  ASSERT_EQ(serve.error(), "");
  const HttpReply unlisted = Get(serve.port(), "/cgi-win/pizza.exe");
  const std::string unlisted_line = serve.ReadLogUntil("\n", 5);
  const HttpReply missing = Get(serve.port(), "/cgi-win/nothere.exe");
  const std::string missing_line = serve.ReadLogUntil("\n", 5);
  EXPECT_EQ(unlisted.status, 404);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(unlisted.body, missing.body);
  EXPECT_NE(unlisted_line.find("There is no such program. pizza is in --programs but not in "
                               "--program-names."),
            std::string::npos)
      << unlisted_line;
  EXPECT_NE(missing_line.find("There is no such program."), std::string::npos) << missing_line;
  EXPECT_EQ(missing_line.find("--program-names"), std::string::npos) << missing_line;
}

TEST(ServeMain, ListensOnAHostName) {
  ServeProcess serve({"--listen", "localhost:0"});
  ASSERT_EQ(serve.error(), "");
  EXPECT_NE(serve.start_log().find("listening on http://localhost:"), std::string::npos);
  EXPECT_EQ(Get(serve.port(), "/").status, 200);  // 127.0.0.1, of the name's addresses
}

// Each request in flight holds several descriptors: a server started under
// the customary soft limit takes what the hard limit allows.
TEST(ServeMain, TakesAsManyDescriptorsAsItMay) {
  rlimit inherited{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &inherited), 0);
  if (inherited.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  const rlimit low{256, inherited.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  ServeProcess serve;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &inherited), 0);
  ASSERT_EQ(serve.error(), "");
  rlimit taken{};
  ASSERT_EQ(prlimit(serve.pid(), RLIMIT_NOFILE, nullptr, &taken), 0);
  EXPECT_EQ(taken.rlim_cur, inherited.rlim_max);
}

const std::vector<std::string> kFaultProgram = {"--programs", ProgramFolder(), "--program-names",
                                                "fault"};

// Under a low limit of open files the server promises what that limit
// carries, says so once, and its programs still start; a crowd of
// connections beyond what it accepts costs the log nothing.
TEST(ServeMain, FitsWhatItPromisesToALowDescriptorLimit) {
  const std::string prlimit = "/usr/bin/prlimit";
  if (access(prlimit.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << prlimit;
  ServeProcess serve(kFaultProgram, {prlimit, "--nofile=64:64", "--"});
  ASSERT_EQ(serve.error(), "");
  const std::string lowered =
      "so --max-connections from 256 to 4 and --max-open-files from 256 to 64; to lift this";
  EXPECT_NE(serve.start_log().find(lowered), std::string::npos) << serve.start_log();
  {
    std::vector<std::unique_ptr<Connection>> crowd;
    for (int i = 0; i < 200; ++i) crowd.push_back(std::make_unique<Connection>(serve.port()));
    const std::string logged = serve.ReadLogUntil("not written at all", 3);
    EXPECT_LT(logged.size(), 4096u) << logged.substr(0, 1000);
  }
  // Until the server has seen the crowd go, a connection past its limit is
  // closed at once.
  HttpReply reply;
  for (int tries = 0; tries < 50 && reply.status == 0; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reply = Get(serve.port(), "/cgi-win/fault.exe?fine");
  }
  EXPECT_EQ(reply.status, 200) << reply.body;
}

// The runs' cgroups of the server with this pid, as the entries of their folder.
std::vector<std::string> CgroupsOf(pid_t server) {
  std::vector<std::string> found;
  if (!RunCgroup::Available()) return found;
  const std::string prefix = "run-" + std::to_string(server) + "-";
  for (const auto& entry : std::filesystem::directory_iterator(Runs().folder))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
  return found;
}

std::vector<std::string> RequestDirsIn(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().rfind(kRequestDirPrefix, 0) == 0)
      found.push_back(entry.path());
  return found;
}

// A server killed amid its runs leaves its programs running, and what they
// split off into sessions of their own; the next one on the same temp root
// ends them all and says so in one line, and a clean stop of its own leaves
// no cgroup behind.
TEST(ServeMain, EndsWhatAKilledServerLeftRunning) {
  ServeProcess first(kFaultProgram);
  ASSERT_EQ(first.error(), "");
  const pid_t first_pid = first.pid();
  const std::string tag = UniqueTag("leftsess");
  std::vector<std::unique_ptr<Connection>> running;
  for (int i = 0; i < 3; ++i) {
    running.push_back(std::make_unique<Connection>(first.port()));
    ASSERT_TRUE(running.back()->Send("GET /cgi-win/fault.exe?hang-session=" + tag +
                                     " HTTP/1.1\r\nHost: h\r\n\r\n"));
  }
  const std::string temp_dir = ServerTempDir(first.temp_root());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ProcessesHolding(temp_dir + "/").size() < 6 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  first.Kill();
  ASSERT_TRUE(ProcessNamedWithin(tag, std::chrono::milliseconds(0)));

  std::vector<std::string> again = kFaultProgram;
  again.insert(again.end(), {"--temp-root", first.temp_root()});
  ServeProcess second(again);
  ASSERT_EQ(second.error(), "");
  EXPECT_TRUE(NoProcessNamedWithin(tag, std::chrono::seconds(2)));
  std::smatch told;
  ASSERT_TRUE(std::regex_search(
      second.start_log(), told,
      std::regex(R"(: a server before this one ended without stopping: killed (\d+) processes )"
                 R"(its programs left, removed (\d+) request directories and (\d+) cgroups\n)")))
      << second.start_log();
  // The programs end with the server that started them; what they split
  // off does not. The request directories are this temp root's alone; the
  // cgroups, and the processes in them, any server of ours that starts
  // meanwhile on this machine (another test's) may have ended first.
  EXPECT_LE(std::stoul(told[1]), 3u);
  EXPECT_EQ(told[2], "3");
  EXPECT_LE(std::stoul(told[3]), RunCgroup::Available() ? 3u : 0u);
  EXPECT_EQ(RequestDirsIn(temp_dir), std::vector<std::string>{});
  EXPECT_EQ(CgroupsOf(first_pid), std::vector<std::string>{});

  EXPECT_EQ(Get(second.port(), "/cgi-win/fault.exe?fine").status, 200);
  const pid_t second_pid = second.pid();
  EXPECT_EQ(WEXITSTATUS(second.Stop()), 0);
  EXPECT_EQ(CgroupsOf(second_pid), std::vector<std::string>{});
}

TEST(ServeMain, SaysItsVersion) {
  ServeProcess serve({"--version"});
  EXPECT_EQ(serve.Wait(), 0);
  EXPECT_TRUE(std::regex_search(serve.error(),
                                std::regex(R"(: webcraft-serve \(webcraft\) \d+\.\d+\.\d+\n$)")))
      << serve.error();
}

// A script needs the system's files: run only where --program-reads grants
// them, wherever the kernel confines the programs.
TEST(ServeMain, RunsAScriptOnlyWhereItIsGrantedUsr) {
  cgi::testing::ScratchDirectory programs("webcraft-script");
  WriteScriptProgram(programs.path(), "script");
  const std::vector<std::string> flags = {"--programs", programs.path(), "--program-names",
                                          "script"};
  for (const bool granted : {true, false}) {
    if (!granted && !KernelConfinesFiles()) continue;
    std::vector<std::string> these = flags;
    if (granted) these.insert(these.end(), {"--program-reads", "/usr"});
    ServeProcess serve(these);
    ASSERT_EQ(serve.error(), "");
    const HttpReply reply = Get(serve.port(), "/cgi-win/script.exe");
    EXPECT_EQ(reply.status == 200 && reply.body == "ran", granted) << reply.status << reply.body;
  }
}

}  // namespace
}  // namespace host::testing
