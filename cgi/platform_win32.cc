// The framework's platform services on Windows: the profile is read by the
// system's own routine, and the argument text comes from the raw command
// line, which a Windows program receives as one string.
//
// The two kernel32 routines are declared here rather than through
// <windows.h>, so that this file pulls in nothing but what it calls.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cgi/platform.h"

extern "C" {
__declspec(dllimport) unsigned long __stdcall GetPrivateProfileStringA(
    const char* section, const char* key, const char* default_text, char* buffer,
    unsigned long size, const char* file);
__declspec(dllimport) char* __stdcall GetCommandLineA(void);
}

namespace cgi::platform {
namespace {

// The program's own name leads the command line: in double quotes when the
// starter quoted it (its path may hold spaces), otherwise up to the first
// space or tab. Whatever follows is the argument text, unchanged.
size_t ProgramNameEnd(const std::string& line) {
  if (!line.empty() && line.front() == '"') {
    size_t close = line.find('"', 1);
    return close == std::string::npos ? line.size() : close + 1;
  }
  size_t blank = line.find_first_of(" \t");
  return blank == std::string::npos ? line.size() : blank;
}

}  // namespace

void SetProgramArguments(int, char**) {}

std::string ArgumentText() {
  const char* raw = GetCommandLineA();
  std::string line = raw == nullptr ? std::string() : std::string(raw);
  return line.substr(ProgramNameEnd(line));
}

uint32_t GetProfileString(std::string_view section, std::optional<std::string_view> key,
                          char* buffer, uint32_t size, const std::string& file) {
  const std::string section_text(section);
  const std::string key_text(key.value_or(""));
  return static_cast<uint32_t>(GetPrivateProfileStringA(
      section_text.c_str(), key ? key_text.c_str() : nullptr, "", buffer, size, file.c_str()));
}

uint32_t GetProfileKeyNames(std::string_view section, size_t, char* buffer, uint32_t size,
                            const std::string& file) {
  return GetProfileString(section, std::nullopt, buffer, size, file);
}

void UseProfileText(const std::string&, std::string) {}

void ReportStartWithoutProfile(const std::string&) {}

}  // namespace cgi::platform
