// The folders a server uses when it is not told: the installed tree's when
// it has one, else the build tree's.
#include "host/gateway/program_layout.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cgi/testing/scratch_directory.h"

namespace host {
namespace {

TEST(FindProgramLayout, PrefersTheInstalledFoldersBesideBin) {
  cgi::testing::ScratchDirectory scratch("webcraft-layout");
  const std::string prefix = scratch.path() + "/usr";
  std::filesystem::create_directories(prefix + "/bin");

  const ProgramLayout build = FindProgramLayout(prefix + "/bin");
  EXPECT_EQ(build.programDir, prefix + "/bin");
  EXPECT_EQ(build.documentRoot, prefix + "/docroot");

  std::filesystem::create_directories(prefix + "/lib/webcraft");
  const ProgramLayout installed = FindProgramLayout(prefix + "/bin");
  EXPECT_EQ(installed.programDir, prefix + "/lib/webcraft");
  EXPECT_EQ(installed.documentRoot, prefix + "/share/webcraft");
}

}  // namespace
}  // namespace host
