// Parses arbitrary bytes as a profile, then asks it for values and key lists
// with section and key names taken from the input itself, through buffers
// of several sizes, checking the reader's contract on every answer, and that
// each answer is the one that a profile read to its end beforehand gives.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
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

struct Answer {
  uint32_t count;
  std::vector<char> buffer;
  bool operator==(const Answer&) const = default;
};

Answer Query(const cgi::ParsedProfile& profile, const std::string& section, const char* key,
             uint32_t size) {
  std::vector<char> buffer(size + 1, '\x7f');
  uint32_t count = profile.GetString(section, key, buffer.data(), size);
  Check(buffer[size] == '\x7f');  // nothing past the buffer
  if (size == 0) {
    Check(count == 0);
  } else {
    Check(count < size);
    Check(buffer[count] == '\0');
    if (key == nullptr && count > 0) {
      // A key list ends in two NULs, whole or cut.
      Check(buffer[count - 1] == '\0' || buffer[count + 1] == '\0');
    }
  }
  // Past the closing NUL the buffer holds what the reader left there.
  buffer.resize(size == 0 ? 0 : count + 1);
  return {count, std::move(buffer)};
}

// Has every section of these names read to its end: a key name can hold no
// line break, so no key is found.
void ReadToTheEnd(const cgi::ParsedProfile& profile, const std::vector<std::string>& sections) {
  for (const std::string& section : sections) {
    Query(profile, section, "a\nb", 4096);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The header places of the text fed in small pieces, as a large file is,
  // are those of the text fed whole.
  cgi::HeaderPlaces in_pieces;
  const size_t piece = size == 0 ? 1 : 1 + data[0] % 7;
  for (size_t at = 0; at < size; at += piece) {
    in_pieces.Feed(text.substr(at, piece));
  }
  cgi::HeaderPlaces whole;
  whole.Feed(text);
  Check(in_pieces.places() == whole.places());
  cgi::ParsedProfile profile = cgi::ParsedProfile::ParseInPlace(text, in_pieces);
  cgi::ParsedProfile read_whole = cgi::ParsedProfile::ParseInPlace(text);
  std::vector<std::string> names = NamesIn(text);
  ReadToTheEnd(read_whole, names);
  auto same = [&](const std::string& section, const char* key, uint32_t size) {
    Check(Query(profile, section, key, size) == Query(read_whole, section, key, size));
  };
  // Half the sections are asked for values first, so that a key list may
  // find its section read part of the way, or not at all.
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& section = names[i];
    auto lists = [&] {
      for (uint32_t buffer_size : {0u, 1u, 2u, 3u, 17u, 4096u}) {
        same(section, nullptr, buffer_size);
      }
    };
    auto first_names = [&] {
      Answer whole = Query(read_whole, section, nullptr, 4096);
      for (size_t most = 0; most < 4; ++most) {
        // The whole list up to the NUL that ends its most-th name.
        size_t end = 0;
        for (size_t names = 0; names < most && end < whole.count; ++end) {
          if (whole.buffer[end] == '\0') ++names;
        }
        std::vector<char> buffer(4096);
        uint32_t count = profile.GetKeyNames(section, most, buffer.data(), 4096);
        Check(std::string_view(buffer.data(), count) == std::string_view(whole.buffer.data(), end));
      }
    };
    if (i % 3 == 0) first_names();
    if (i % 2 == 0) lists();
    for (const std::string& key : names) {
      same(section, key.c_str(), 4096);
      same(section, key.c_str(), 5);
    }
    if (i % 2 == 1) lists();
    if (i % 3 != 0) first_names();
  }
  return 0;
}

// The framework library expects the application hook of a program.
void cgi::HandleRequest() {}
