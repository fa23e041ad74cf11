// The harness's requests end to end through the probe program, which lists
// what it loaded: what reaches the program, the status of its error page,
// and the status the harness answers when a server would refuse a request.
#include "cgi/testing/gateway_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cgi/testing/probe_listing.h"

namespace cgi::testing {
namespace {

TEST(GatewayFixtureSend, HandsARawBodyOverAsSent) {
  GatewayFixture gateway;
  const std::string body("a=1&b\0c", 7);
  TestResponse response = gateway.Send(
      CGI_PROBE_PATH, {.method = "PUT", .headers = {{"Content-Type", "text/plain"}}, .body = body});
  EXPECT_EQ(response.exit_status, 0);
  EXPECT_EQ(ListingValue(response.output, "requestMethod"), "[PUT]");
  EXPECT_EQ(ListingValue(response.output, "contentType"), "[text/plain]");
  EXPECT_EQ(ListingValue(response.output, "contentLength"), "[7]");
  std::string content_file = ListingValue(response.output, "contentFile");
  ASSERT_GE(content_file.size(), 2u);
  std::ifstream content(content_file.substr(1, content_file.size() - 2), std::ios::binary);
  std::ostringstream content_bytes;
  content_bytes << content.rdbuf();
  EXPECT_EQ(content_bytes.str(), body);
}

TEST(GatewayFixtureSend, AnswersTheProgramsErrorPageWithItsStatus) {
  GatewayFixture gateway;
  TestResponse response = gateway.Send(CGI_PROBE_PATH, {.path = "/missing-field"});
  EXPECT_EQ(response.exit_status, 1);
  EXPECT_EQ(response.status, 500);
  EXPECT_NE(response.body.find("a name no request carries"), std::string::npos) << response.body;
}

TEST(GatewayFixtureSend, RefusesWhatAServerRefusesWithoutRunningTheProgram) {
  GatewayFixture gateway;
  TestResponse response =
      gateway.Send(CGI_PROBE_PATH, {.method = "POST", .form = {{"", "nameless"}}});
  EXPECT_EQ(response.status, 400);
  EXPECT_NE(response.failure, "");
  EXPECT_EQ(response.exit_status, -1);
  EXPECT_EQ(response.output, "");
}

}  // namespace
}  // namespace cgi::testing
