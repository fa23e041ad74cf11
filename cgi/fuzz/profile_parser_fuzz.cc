// Parses arbitrary bytes as a profile, then asks it for values and key lists
// with section and key names taken from the input itself, through buffers
// of several sizes, checking the reader's contract on every answer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/cgi.h"
#include "cgi/profile_parser.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The names between '[' and ']' and before '=' in the text, which are the
// names most likely to be found.
std::vector<std::string> NamesIn(std::string_view text) {
  std::vector<std::string> names{"", "CGI", "System"};
  size_t start = 0;
  while (start < text.size() && names.size() < 64) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    size_t cut = line.find_first_of("]=");
    names.emplace_back(line.substr(line.starts_with('[') ? 1 : 0, cut));
    start = end + 1;
  }
  return names;
}

void Query(const cgi::ParsedProfile& profile, const std::string& section,
           const char* key, uint32_t size) {
  std::vector<char> buffer(size + 1, '\x7f');
  uint32_t count = profile.GetString(section, key, buffer.data(), size);
  Check(buffer[size] == '\x7f');  // nothing past the buffer
  if (size == 0) return Check(count == 0);
  Check(count < size);
  Check(buffer[count] == '\0');
  if (key == nullptr && count > 0) {
    // A key list ends in two NULs, whole or cut.
    Check(buffer[count - 1] == '\0' || buffer[count + 1] == '\0');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  cgi::ParsedProfile profile = cgi::ParsedProfile::ParseInPlace(text);
  std::vector<std::string> names = NamesIn(text);
  for (const std::string& section : names) {
    for (uint32_t buffer_size : {0u, 1u, 2u, 3u, 17u, 4096u}) {
      Query(profile, section, nullptr, buffer_size);
    }
    for (const std::string& key : names) {
      Query(profile, section, key.c_str(), 4096);
      Query(profile, section, key.c_str(), 5);
    }
  }
  return 0;
}

// The framework library expects the application hook of a program.
void cgi::HandleRequest() {}
