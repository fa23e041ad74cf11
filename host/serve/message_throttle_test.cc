#include "host/serve/message_throttle.h"

#include <gtest/gtest.h>

namespace host {
namespace {

using std::chrono::milliseconds;

// One kind written at once, then once per interval with the count of those
// left out in between; another kind keeps its own count.
TEST(MessageThrottle, WritesARepeatedMessageOncePerIntervalWithItsCount) {
  MessageThrottle throttle(milliseconds(100));
  const MessageThrottle::Clock::time_point start{};
  const char* accept_failed = "accept failed";
  const char* other = "other";
  struct Step {
    const char* kind;
    int at_ms;
    bool written;
    uint64_t left_out;
  } steps[] = {
      {accept_failed, 0, true, 0},    {accept_failed, 1, false, 0},  {accept_failed, 50, false, 0},
      {other, 60, true, 0},           {accept_failed, 99, false, 0}, {accept_failed, 100, true, 3},
      {accept_failed, 150, false, 0}, {other, 170, true, 0},         {accept_failed, 400, true, 1},
  };
  for (const Step& step : steps) {
    uint64_t left_out = 99;
    const bool written = throttle.Admit(step.kind, start + milliseconds(step.at_ms), left_out);
    EXPECT_EQ(written, step.written) << step.kind << " at " << step.at_ms;
    if (written) {
      EXPECT_EQ(left_out, step.left_out) << step.kind << " at " << step.at_ms;
    }
  }
}

}  // namespace
}  // namespace host
