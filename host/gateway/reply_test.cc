#include "host/gateway/reply.h"

#include <gtest/gtest.h>

#include <string>

namespace host {
namespace {

// An error reply reaches a web server as a CGI response of its own: the
// status line, the page's type and length, and the message escaped.
TEST(CgiHeadOf, GivesAnErrorReplyItsStatusAndLength) {
  const Reply reply = Reply::Error({502, "the program's <b>"});
  const std::string head = CgiHeadOf(reply);
  EXPECT_EQ(head.rfind("Status: 502 Bad Gateway\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Length: " + std::to_string(reply.body.size()) + "\r\n"),
            std::string::npos)
      << head;
  EXPECT_NE(head.find("Content-Type: text/html"), std::string::npos) << head;
  EXPECT_NE(reply.body.find("&lt;b&gt;"), std::string::npos) << reply.body;
}

}  // namespace
}  // namespace host
