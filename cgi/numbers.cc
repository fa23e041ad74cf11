// Text-to-number conversions of profile values. The server writes plain
// decimal numbers; anything else is refused with a text that names the key,
// rather than guessed at.
#include <charconv>
#include <string>

#include "cgi/internal.h"

namespace cgi {

std::string_view TrimSpaces(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Counts the digits at the front of `text` and removes them.
size_t TakeDigits(std::string_view& text) {
  size_t count = 0;
  while (count < text.size() && IsDigit(text[count])) ++count;
  text.remove_prefix(count);
  return count;
}

[[noreturn]] void Refuse(int32_t number, std::string_view what, std::string_view text,
                         std::string_view why) {
  std::string description = std::string(what) + " value \"";
  description += text;
  description += "\" ";
  description += why;
  throw CgiError(number, description);
}

// Accepts [sign] digits [. digits] with at least one digit: the way the
// server writes a number, and nothing a locale or a notation could change.
bool IsPlainDecimal(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  size_t digits = TakeDigits(text);
  if (!text.empty() && text[0] == '.') {
    text.remove_prefix(1);
    digits += TakeDigits(text);
  }
  return digits > 0 && text.empty();
}

}  // namespace

int32_t ParseWholeNumber(std::string_view text, int32_t min, int32_t max, std::string_view what) {
  std::string_view number = TrimSpaces(text);
  std::string_view digits = number;
  bool negative = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    digits.remove_prefix(1);
  }
  std::string_view rest = digits;
  if (TakeDigits(rest) == 0 || !rest.empty()) {
    if (IsPlainDecimal(number)) {
      Refuse(kBadNumber, what, text, "is not a whole number");
    }
    Refuse(kBadNumber, what, text, "is not a number");
  }
  // Parse the magnitude wide, so that only the range check can refuse it.
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (error != std::errc() || magnitude > (uint64_t{1} << 32) || value < min || value > max) {
    Refuse(kNumberOutOfRange, what, text,
           "is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
  }
  return static_cast<int32_t>(value);
}

double ParseRealNumber(std::string_view text, std::string_view what) {
  std::string_view number = TrimSpaces(text);
  if (!IsPlainDecimal(number)) Refuse(kBadNumber, what, text, "is not a number");
  // from_chars takes no plus sign.
  if (number[0] == '+') number.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc()) {
    Refuse(kNumberOutOfRange, what, text, "is out of range");
  }
  return value;
}

}  // namespace cgi
