#include "host/serve/static_files.h"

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

namespace host {
namespace {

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
    auto serving =
        std::async(std::launch::async, [&] { return ServeDocument(root_, "GET", path).status; });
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
      {"/", 200},  {"/dir/page.htm", 200},  {"//dir/page.htm", 404}, {"/dir//page.htm", 404},
      {"//", 404}, {"/dir/page.htm/", 404},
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

}  // namespace
}  // namespace host
