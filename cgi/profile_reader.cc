#include "cgi/profile_reader.h"

#include "cgi/internal.h"
#include "cgi/platform.h"

namespace cgi {

std::string ReadProfileValue(std::string_view section, std::string_view key) {
  // Left uninitialised: the routine fills what it counts.
  char buffer[kProfileBufferSize];
  std::string section_text(section);
  std::string key_text(key);
  uint32_t count = platform::GetProfileString(
      section_text.c_str(), key.empty() ? nullptr : key_text.c_str(),
      buffer, kProfileBufferSize, Request().profilePath.c_str());
  // A platform routine must never claim more than it was given room for.
  if (count >= kProfileBufferSize) count = kProfileBufferSize - 1;
  return std::string(buffer, count);
}

}  // namespace cgi
