#include "host/serve/request_checks.h"

#include <gtest/gtest.h>

#include <vector>

namespace host {
namespace {

std::vector<HttpHeader> Headers(std::initializer_list<HttpHeader> list) { return list; }

TEST(CheckFraming, RefusesWhatTwoParsersCouldReadTwoWays) {
  struct {
    std::vector<HttpHeader> headers;
    int status;  // 0: accepted
  } cases[] = {
      {Headers({{"Content-Length", "10"}}), 0},
      {Headers({{"transfer-encoding", "Chunked"}}), 0},
      {Headers({{"Content-Length", "10"}, {"content-length", "10"}}), 400},
      {Headers({{"Content-Length", "10"}, {"Transfer-Encoding", "chunked"}}), 400},
      {Headers({{"Content-Length", "+10"}}), 400},
      {Headers({{"Content-Length", "1 0"}}), 400},
      {Headers({{"Transfer-Encoding", "gzip, chunked"}}), 501},
      {Headers({{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}), 501},
      {Headers({{"Content-Length", "1001"}}), 413},
      {Headers({{"Content-Length", "99999999999999999999999"}}), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers[0].name + ": " + c.headers[0].value);
    const auto error = CheckFraming(c.headers, 1000);
    EXPECT_EQ(error ? error->status : 0, c.status);
  }
}

}  // namespace
}  // namespace host
