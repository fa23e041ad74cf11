// Splits arbitrary argument text and checks what every split must keep:
// tokens in order, none with an edge space, only the ninth with inner
// spaces, and nothing but spaces lost.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cgi/internal.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string WithoutSpaces(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (c != ' ') kept += c;
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto slots = cgi::SplitCommandLine(text);
  std::string joined;
  bool ended = false;
  for (int i = 0; i < cgi::kCommandArgSlots; ++i) {
    const std::string& token = slots[i];
    if (token.empty()) {
      ended = true;
      continue;
    }
    Check(!ended);  // no token after an empty slot
    Check(token.front() != ' ' && token.back() != ' ');
    if (i < cgi::kCommandArgSlots - 1) {
      Check(token.find(' ') == std::string::npos);
    }
    joined += WithoutSpaces(token);
  }
  Check(joined == WithoutSpaces(text));
  return 0;
}

// The framework library expects the application hook of a program.
void cgi::HandleRequest() {}
