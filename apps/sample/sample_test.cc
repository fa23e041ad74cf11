/*
 * Runs the sample program through the gateway fixture and compares its response byte for byte with
 * one fixed greeting. Each test has its own fixture, so no files carry over.
 */
#include <gtest/gtest.h>

#include "cgi/testing/gateway_fixture.h"

namespace {

const char kGreeting[] =
    "Content-type: text/html\r\n"
    "\r\n"
    "<HTML><HEAD><TITLE>Test results</TITLE>\r\n"
    "<H1>Test Results</H1></HEAD><BODY>\r\n"
    "Hello from Webcraft!<P>\r\n"
    "</BODY></HTML>\r\n";

TEST(Sample, AnswersEveryRequestWithTheSameGreeting) {
  cgi::testing::GatewayFixture gateway;
  gateway.WriteFile("name.txt", "Ann");
  // The two requests differ in method and form data, yet must get the same answer. The 3 after the
  // path is the length of "Ann".
  const std::string requests[] = {
      "[CGI]\nRequest Method=GET\n" + gateway.SystemSection(),
      "[CGI]\nRequest Method=POST\nContent Length=8\n" +
          gateway.SystemSection() +
          "[Form Literal]\ncity=Bonn\n[Form External]\nname=" +
          gateway.PathOf("name.txt") + " 3\n",
  };
  for (const std::string& profile : requests) {
    cgi::testing::GatewayRun run = gateway.Run(SAMPLE_PATH, profile);
    EXPECT_EQ(run.exit_status, 0) << profile;
    // The output is optional, so a run without a response fails here too.
    EXPECT_EQ(run.output, kGreeting) << profile;
  }
}

TEST(Sample, WritesNothingWithoutAProfile) {
  cgi::testing::GatewayFixture gateway;
  cgi::testing::GatewayRun run = gateway.RunWithArguments(SAMPLE_PATH, {});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_FALSE(run.output.has_value());
}

}  // namespace
