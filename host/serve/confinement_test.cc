// A program that tries to get out of its confinement, through the server:
// each escape is refused or contained, the server answers others meanwhile,
// and nothing of the run is left afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "host/run/run_cgroup.h"
#include "host/testing/escape_table.h"
#include "host/testing/http_client.h"
#include "host/testing/processes.h"
#include "host/testing/test_server.h"

namespace host::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Landlock with network rules; the tests of a kernel without say so.
bool KernelConfines() {
  Confinement probe;
  PrepareConfinement(probe, nullptr);
  return probe.landlockAbi >= 4;
}

class ConfinementTest : public ::testing::Test {
 protected:
  void Start(const std::function<void(ServerConfig&)>& adjust = {}) {
    server_ = std::make_unique<TestServer>([&](ServerConfig& config) {
      config.programs = {"escape"};
      config.gateway.programDir = EscapeProgram().substr(0, EscapeProgram().rfind('/'));
      config.gateway.limits.deadline = seconds(5);
      // The escape program is a plain static program in every build, so it
      // runs with the defaults the sanitizers' programs cannot have.
      config.gateway.limits.maxAddressSpace = RunLimits{}.maxAddressSpace;
      config.gateway.limits.confinement.programReads.clear();
      if (adjust) adjust(config);
    });
    ASSERT_TRUE(server_->started()) << server_->error();
  }
  void TearDown() override {
    if (server_) {
      EXPECT_TRUE(server_->TempRootIsEmpty());
    }
  }
  std::unique_ptr<TestServer> server_;
};

TEST_F(ConfinementTest, EveryEscapeIsContainedWhileTheServerAnswersOthers) {
  Start();
  if (!KernelConfines())
    std::cerr << "no Landlock here: file and network escapes are not refused\n";
  if (!RunCgroup::Capped()) std::cerr << "no pids controller here: the fork bomb is not capped\n";
  // Open to every user, so that only the confinement stands in the way.
  const std::string outside = server_->doc_root() + "/open";
  std::filesystem::create_directory(outside);
  chmod(outside.c_str(), 0777);
  const std::string secret = server_->doc_root() + "/secret";
  std::ofstream(secret) << "secret";
  chmod(secret.c_str(), 0644);
  chmod(server_->doc_root().c_str(), 0755);

  EscapeTargets targets{outside + "/escaped", secret, server_->port(), UniqueTag("esc")};
  const auto table = EscapeTable(targets, KernelConfines(), RunCgroup::Capped());
  std::vector<std::future<HttpReply>> replies;
  for (const EscapeCase& c : table)
    replies.push_back(std::async(std::launch::async, [&, query = c.query] {
      return Get(server_->port(), "/cgi-win/escape.exe?" + query);
    }));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Get(server_->port(), "/").status, 200);
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].query);
    const HttpReply reply = replies[i].get();
    EXPECT_EQ(reply.status, table[i].status);
    EXPECT_NE(reply.body.find(table[i].report), std::string::npos) << reply.body;
  }
  EXPECT_EQ(KernelConfines(), !std::filesystem::exists(targets.outsideFile));
  // Without a cgroup only the program's process group is killed, and the
  // process that left it is found (and killed) here.
  EXPECT_TRUE(NoProcessNamedWithin(targets.tag, seconds(3)) || !RunCgroup::Available());
}

// Threads that spin use CPU time faster than the wall clock runs: the CPU
// limit ends the program before the deadline does. Many of them, so that
// they get more than one core's worth of a small machine busy with other
// tests: the scheduler shares a core among threads, not programs. (Within
// the run's limits: 64 processes, and a gigabyte of address space for
// their stacks.)
TEST_F(ConfinementTest, TheCpuLimitEndsASpinningProgramBeforeTheDeadline) {
  Start([](ServerConfig& config) { config.gateway.limits.deadline = seconds(4); });
  const HttpReply reply = Get(server_->port(), "/cgi-win/escape.exe?spin=40");
  EXPECT_EQ(reply.status, 502) << reply.body;  // 504 at the deadline
}

}  // namespace
}  // namespace host::testing
