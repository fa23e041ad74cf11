/*
 * Formats a time of day for the order form and moves it forward by minutes; neither function keeps
 * track of the date.
 */
#include "apps/pizza/time_text.h"

namespace pizza {

std::string FormatTimeText(WallClockTime time) {
  int hour = time.hour % 12 == 0 ? 12 : time.hour % 12;
  std::string text = std::to_string(hour) + ":";
  if (time.minute < 10) text += '0';
  text += std::to_string(time.minute);
  text += time.hour < 12 ? " AM" : " PM";
  return text;
}

WallClockTime AddMinutes(WallClockTime time, int minutes) {
  constexpr int kMinutesPerDay = 24 * 60;
  // 23:30 plus 45 is 1455, which wraps to 15 and becomes 0:15.
  int total = (time.hour * 60 + time.minute + minutes) % kMinutesPerDay;
  return WallClockTime{total / 60, total % 60};
}

}  // namespace pizza
