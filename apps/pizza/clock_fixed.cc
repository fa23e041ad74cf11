// The test build's clock: the time of day comes from the environment variable
// WEBCRAFT_TEST_CLOCK as "H:MM" or "HH:MM" on the 24-hour clock, so a test can
// show the order form at any minute without waiting for it.
#include <cstdlib>
#include <string>

#include "apps/pizza/clock.h"
#include "cgi/cgi.h"

namespace pizza {
namespace {

bool ReadTwoDigitsOrOne(const std::string& text, int* value) {
  if (text.empty() || text.size() > 2) return false;
  *value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

WallClockTime CurrentLocalTime() {
  const char* setting = std::getenv("WEBCRAFT_TEST_CLOCK");
  std::string text = setting ? setting : "";
  std::string::size_type colon = text.find(':');
  WallClockTime time;
  if (colon == std::string::npos || text.size() - colon != 3 ||
      !ReadTwoDigitsOrOne(text.substr(0, colon), &time.hour) ||
      !ReadTwoDigitsOrOne(text.substr(colon + 1), &time.minute) || time.hour > 23 ||
      time.minute > 59) {
    throw cgi::CgiError(cgi::kBadNumber, "WEBCRAFT_TEST_CLOCK is not a time such as 23:30.");
  }
  return time;
}

}  // namespace pizza
