// The test programs' own reading of a profile: every "key=value" line, with
// no sections and none of the framework's rules, so that the programs that
// test the server do not depend on the framework under test.
#ifndef WEBCRAFT_HOST_TESTING_PROFILE_KEYS_H_
#define WEBCRAFT_HOST_TESTING_PROFILE_KEYS_H_

#include <fstream>
#include <map>
#include <string>

namespace host::testing {

/// The first value of each key in the profile at `profile_path`.
inline std::map<std::string, std::string> ReadProfileKeys(const char* profile_path) {
  std::map<std::string, std::string> keys;
  std::ifstream in(profile_path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto eq = line.find('=');
    if (eq != std::string::npos) keys.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return keys;
}

}  // namespace host::testing

#endif  // WEBCRAFT_HOST_TESTING_PROFILE_KEYS_H_
