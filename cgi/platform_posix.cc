// The framework's platform services on POSIX systems. Profiles are read by
// our own parser, which follows the Windows reading rules.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "cgi/platform.h"
#include "cgi/profile_parser.h"
#include "webcraft_version.h"

namespace cgi::platform {
namespace {

std::string argument_text;
std::string program_name = "gateway-program";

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
  if (argc > 0 && argv[0] != nullptr) {
    const std::string path = argv[0];
    program_name = path.substr(path.rfind('/') + 1);
  }
  argument_text.clear();
  for (int i = 1; i < argc; ++i) {
    if (i > 1) argument_text += ' ';
    argument_text += argv[i];
  }
}

std::string ArgumentText() { return argument_text; }

void ReportStartWithoutProfile(const std::string& profile_path) {
  struct stat info {};
  if (stat(profile_path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      access(profile_path.c_str(), R_OK) == 0) {
    return;
  }
  std::fprintf(stderr,
               "usage: %s PROFILE  (a webcraft %s gateway program: a web server starts "
               "it with the path of a request's profile file)\n",
               program_name.c_str(), webcraft::kVersion);
}

uint32_t GetProfileString(const char* section, const char* key, char* buffer,
                          uint32_t size, const char* file) {
  // An empty path names no file, as on Windows.
  if (file == nullptr || *file == '\0') {
    return ParsedProfile().GetString(section, key, buffer, size);
  }
  return ProfileAt(file).GetString(section, key, buffer, size);
}

}  // namespace cgi::platform
