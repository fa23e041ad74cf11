// The framework's platform services on POSIX systems. Profiles are read by
// our own parser, which follows the Windows reading rules.
#include <cstdio>
#include <map>
#include <string>

#include "cgi/platform.h"
#include "cgi/profile_parser.h"

namespace cgi::platform {
namespace {

std::string argument_text;

std::string ReadWholeFile(const char* path) {
  std::string text;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return text;
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    text.append(chunk, got);
  }
  std::fclose(file);
  return text;
}

// A request reads its profile dozens of times; parse each file once.
const ParsedProfile& ProfileAt(const char* path) {
  static std::map<std::string, ParsedProfile> cache;
  auto it = cache.find(path);
  if (it == cache.end()) {
    it = cache.emplace(path, ParsedProfile::Parse(ReadWholeFile(path))).first;
  }
  return it->second;
}

}  // namespace

void SetProgramArguments(int argc, char** argv) {
  argument_text.clear();
  for (int i = 1; i < argc; ++i) {
    if (i > 1) argument_text += ' ';
    argument_text += argv[i];
  }
}

std::string ArgumentText() { return argument_text; }

uint32_t GetProfileString(const char* section, const char* key, char* buffer,
                          uint32_t size, const char* file) {
  // An empty path names no file, as on Windows.
  if (file == nullptr || *file == '\0') {
    return ParsedProfile().GetString(section, key, buffer, size);
  }
  return ProfileAt(file).GetString(section, key, buffer, size);
}

}  // namespace cgi::platform
