#include "cgi/profile_reader.h"

#include "cgi/internal.h"
#include "cgi/platform.h"

namespace cgi {

std::string ReadProfileValue(std::string_view section, std::string_view key) {
  // Left uninitialised: the routine fills what it counts.
  char buffer[kProfileBufferSize];
  uint32_t count = platform::GetProfileString(
      section, key.empty() ? std::nullopt : std::optional(key), buffer,
      kProfileBufferSize, Request().profilePath);
  // A platform routine must never claim more than it was given room for.
  if (count >= kProfileBufferSize) count = kProfileBufferSize - 1;
  return std::string(buffer, count);
}

}  // namespace cgi
