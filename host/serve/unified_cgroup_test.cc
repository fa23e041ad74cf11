// The confinement tests of webcraft-serve once more, with the runs' cgroups
// in the unified hierarchy (version 2) on a machine that also has version
// 1's pids hierarchy, which is otherwise preferred: the processes that left
// a run are found and killed there too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "host/run/run_cgroup.h"

namespace host {
namespace {

// Before any run, as a global of this test program is made before its tests.
const bool kUnified = (RunCgroup::PreferUnified(), true);

bool UnifiedHierarchyMounted() {
  std::ifstream mounts("/proc/self/mounts");
  for (std::string line; std::getline(mounts, line);)
    if (line.find(" cgroup2 ") != std::string::npos) return true;
  return false;
}

// As root, with the unified hierarchy mounted, the runs get their cgroups
// there: else the confinement tests of this program would show nothing new.
TEST(UnifiedCgroupTest, RootGetsTheRunsCgroupsThere) {
  ASSERT_TRUE(kUnified);
  if (geteuid() != 0 || !UnifiedHierarchyMounted()) {
    std::cerr << "not root, or no unified hierarchy here: its cgroups are not tried\n";
    return;
  }
  EXPECT_TRUE(RunCgroup::Available());
}

}  // namespace
}  // namespace host
