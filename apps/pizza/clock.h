// The one place where the pizza application learns the time of day. The
// shipped program links clock_system.cc; a test build links a clock that the
// test sets, so the real page code runs in a real process at a chosen time.
#ifndef WEBCRAFT_APPS_PIZZA_CLOCK_H_
#define WEBCRAFT_APPS_PIZZA_CLOCK_H_

namespace pizza {

/// A time of day on the 24-hour clock: hour 0 to 23, minute 0 to 59.
struct WallClockTime {
  int hour = 0;
  int minute = 0;
};

/// The local wall-clock time of the machine that runs the program. Seconds
/// are dropped. May raise cgi::CgiError when no time can be had.
WallClockTime CurrentLocalTime();

}  // namespace pizza

#endif  // WEBCRAFT_APPS_PIZZA_CLOCK_H_
