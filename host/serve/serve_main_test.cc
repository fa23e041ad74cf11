// webcraft-serve as a program: it says where it listens once it accepts
// requests, serves, and ends cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <regex>

#include "host/testing/http_client.h"
#include "host/testing/test_server.h"

namespace host::testing {
namespace {

TEST(ServeMain, AnnouncesItsPortServesAndStopsOnSigterm) {
  ServeProcess serve;
  ASSERT_EQ(serve.error(), "");
  const HttpReply reply = Get(serve.port(), "/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "main index");
  EXPECT_TRUE(std::regex_search(serve.ReadLogUntil("\n", 5),
                                std::regex(R"(127\.0\.0\.1 "GET / HTTP/1\.1" 200 10 )")));
  const int status = serve.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace host::testing
