// Reads back what the profile writer wrote, the way a gateway program does:
// every value through the framework's profile parser with its 4096-character
// buffer, external values from their files, huge values from the content
// file.
#ifndef WEBCRAFT_HOST_PROFILE_WRITER_TEST_UTIL_H_
#define WEBCRAFT_HOST_PROFILE_WRITER_TEST_UTIL_H_

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cgi/profile_parser.h"

namespace host::testing {

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class ProfileReadBack {
 public:
  explicit ProfileReadBack(const std::string& profilePath)
      : profile_(cgi::ParsedProfile::Parse(ReadWholeFile(profilePath))) {}

  std::string Value(const std::string& section, const std::string& key) const {
    std::vector<char> buffer(4096);
    uint32_t n = profile_.GetString(section, key.c_str(), buffer.data(), 4096);
    return std::string(buffer.data(), n);
  }

  std::vector<std::string> Keys(const std::string& section) const {
    std::vector<char> buffer(4096);
    uint32_t n = profile_.GetString(section, nullptr, buffer.data(), 4096);
    std::vector<std::string> keys;
    std::string current;
    for (uint32_t i = 0; i < n; ++i) {
      if (buffer[i] == '\0') {
        keys.push_back(current);
        current.clear();
      } else {
        current += buffer[i];
      }
    }
    return keys;
  }

  /// The value of form field `name` as the framework loads it: literal, or
  /// read from its value file by "path length"; no value when absent.
  std::optional<std::string> FormValue(const std::string& name) const {
    for (const std::string& key : Keys("Form Literal")) {
      if (key == name) return Value("Form Literal", key);
    }
    for (const std::string& key : Keys("Form External")) {
      if (key != name) continue;
      std::string entry = Value("Form External", key);
      std::size_t space = entry.find(' ');
      std::string bytes = ReadWholeFile(entry.substr(0, space));
      return bytes.substr(0, std::stoul(entry.substr(space + 1)));
    }
    return std::nullopt;
  }

  /// The bytes a [Form Huge] entry points at in `content`.
  std::optional<std::string> HugeValue(const std::string& name, const std::string& content) const {
    for (const std::string& key : Keys("Form Huge")) {
      if (key != name) continue;
      std::string entry = Value("Form Huge", key);
      std::size_t space = entry.find(' ');
      std::size_t offset = std::stoul(entry.substr(0, space));
      std::size_t length = std::stoul(entry.substr(space + 1));
      if (offset + length > content.size()) return "<outside the content>";
      return content.substr(offset, length);
    }
    return std::nullopt;
  }

 private:
  cgi::ParsedProfile profile_;
};

}  // namespace host::testing

#endif  // WEBCRAFT_HOST_PROFILE_WRITER_TEST_UTIL_H_
