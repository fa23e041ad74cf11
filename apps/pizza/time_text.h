// How the order form writes a time of day.
#ifndef WEBCRAFT_APPS_PIZZA_TIME_TEXT_H_
#define WEBCRAFT_APPS_PIZZA_TIME_TEXT_H_

#include <string>

#include "apps/pizza/clock.h"

namespace pizza {

/// `time` as "h:mm AM/PM": the hour 1 to 12 without a leading zero (midnight
/// and noon are 12), the minutes in two digits, then AM before noon and PM
/// from noon on.
std::string FormatTimeText(WallClockTime time);

/// `time` plus `minutes` (0 or more), wrapping past midnight into the next
/// day's early hours.
WallClockTime AddMinutes(WallClockTime time, int minutes);

}  // namespace pizza

#endif  // WEBCRAFT_APPS_PIZZA_TIME_TEXT_H_
