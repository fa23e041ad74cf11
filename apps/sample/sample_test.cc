#include <gtest/gtest.h>

#include "cgi/testing/gateway_fixture.h"

namespace {

const char kGreeting[] =
    "<HTML><HEAD><TITLE>Test results</TITLE>\r\n"
    "<H1>Test Results</H1></HEAD><BODY>\r\n"
    "Hello from Webcraft!<P>\r\n"
    "</BODY></HTML>\r\n";

TEST(Sample, AnswersEveryRequestWithTheSameGreeting) {
  cgi::testing::GatewayFixture gateway;
  const cgi::testing::TestRequest requests[] = {
      {},
      {.method = "POST",
       .path = "/more",
       .query = "a=1",
       .form = {{"city", "Bonn"}, {"name", std::string(300, 'A')}}},
      {.method = "PUT", .headers = {{"Content-Type", "text/plain"}}, .body = "raw"},
  };
  for (const cgi::testing::TestRequest& request : requests) {
    cgi::testing::TestResponse response = gateway.Send(SAMPLE_PATH, request);
    EXPECT_EQ(response.exit_status, 0) << request.method;
    EXPECT_EQ(response.status, 200) << request.method;
    EXPECT_EQ(response.Header("content-type"), "text/html") << request.method;
    EXPECT_EQ(response.body, kGreeting) << request.method;
  }
}

TEST(Sample, WritesNothingWithoutAProfile) {
  cgi::testing::GatewayFixture gateway;
  cgi::testing::GatewayRun run = gateway.RunWithArguments(SAMPLE_PATH, {});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_FALSE(run.output.has_value());
}

}  // namespace
