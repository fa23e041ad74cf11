#include "cgi/profile_reader.h"

#include "cgi/internal.h"
#include "cgi/platform.h"

namespace cgi {

namespace {

// `read` fills a buffer the size of every profile read and counts what it
// placed there.
template <typename Read>
std::string ReadThroughBuffer(Read read) {
  // Left uninitialised: the routine fills what it counts.
  char buffer[kProfileBufferSize];
  uint32_t count = read(buffer);
  // A platform routine must never claim more than it was given room for.
  if (count >= kProfileBufferSize) count = kProfileBufferSize - 1;
  return std::string(buffer, count);
}

}  // namespace

std::string ReadProfileValue(std::string_view section, std::string_view key) {
  return ReadThroughBuffer([&](char* buffer) {
    return platform::GetProfileString(section, key.empty() ? std::nullopt : std::optional(key),
                                      buffer, kProfileBufferSize, Request().profilePath);
  });
}

std::string ReadProfileKeyNames(std::string_view section, size_t most_names) {
  return ReadThroughBuffer([&](char* buffer) {
    return platform::GetProfileKeyNames(section, most_names, buffer, kProfileBufferSize,
                                        Request().profilePath);
  });
}

}  // namespace cgi
