#include <string>

#include "cgi/internal.h"
#include "cgi/platform.h"

namespace cgi {

std::array<std::string, kCommandArgSlots> SplitCommandLine(std::string_view text) {
  std::array<std::string, kCommandArgSlots> slots;
  text = TrimSpaces(text);
  if (text.empty()) return slots;
  int index = 0;
  while (index < kCommandArgSlots - 1) {
    size_t space = text.find(' ');
    if (space == std::string_view::npos) break;
    slots[index++] = std::string(text.substr(0, space));
    // Trimmed text never ends in a space, so a token always follows.
    text.remove_prefix(text.find_first_not_of(' ', space));
  }
  slots[index] = std::string(TrimSpaces(text));
  return slots;
}

void SplitCommandLine() {
  MutableRequest().commandArgs = SplitCommandLine(platform::ArgumentText());
}

}  // namespace cgi
