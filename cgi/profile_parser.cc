#include "cgi/profile_parser.h"

#include <algorithm>
#include <cstring>

namespace cgi {
namespace {

// ^Z counts as white space: old DOS editors end a text file with it.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f' || c == '\x1a';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The Windows routine handles names and values as C strings.
std::string_view CutAtNul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

// Only ASCII letters fold, whatever the locale says, so that the same bytes
// match the same way on every machine.
std::string Fold(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// Where the first line ends: at its CR or LF, whichever comes first. Two
// memchr-speed scans, where find_first_of would test each byte against both.
size_t LineEnd(std::string_view text) {
  size_t end = text.find('\n');
  size_t cr = text.substr(0, end).find('\r');
  return cr == std::string_view::npos ? end : cr;
}

uint32_t CopyCut(std::string_view text, size_t count, char* buffer) {
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return static_cast<uint32_t>(count);
}

// Copies a value into the caller's buffer the way the Windows routine does:
// cut to what fits before the closing NUL. A quoted value is copied from
// after its opening quote and the last character copied is then dropped,
// which is the closing quote unless the cut took it: so a quoted text of
// exactly size - 1 characters arrives one character short.
uint32_t CopyValue(std::string_view value, char* buffer, uint32_t size) {
  if (size == 0) return 0;
  bool quoted = value.size() >= 2 &&
                (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front();
  if (!quoted) {
    return CopyCut(value, std::min<size_t>(value.size(), size - 1), buffer);
  }
  std::string_view rest = value.substr(1);
  size_t count = std::min<size_t>(rest.size(), size - 1);
  if (size >= rest.size() && count > 0) --count;
  return CopyCut(rest, count, buffer);
}

uint32_t CopyEmptyList(char* buffer, uint32_t size) {
  if (size >= 1) buffer[0] = '\0';
  if (size >= 2) buffer[1] = '\0';
  return 0;
}

// The list needs room for its closing NUL after the last name's own; when it
// has none it is cut two short of the buffer and closed by two NULs, so the
// caller can tell the cut name from a whole one.
uint32_t CopyList(std::string_view list, char* buffer, uint32_t size) {
  // The Windows routine reads a list that begins with NUL, which an empty
  // first name gives, as no list at all.
  if (list.empty() || list.front() == '\0' || size < 2) {
    return CopyEmptyList(buffer, size);
  }
  if (list.size() + 2 <= size) return CopyCut(list, list.size(), buffer);
  buffer[size - 1] = '\0';
  return CopyCut(list, size - 2, buffer);
}

}  // namespace

ParsedProfile ParsedProfile::Parse(std::string_view text) {
  ParsedProfile profile;
  // Lines before the first header belong to the section of the empty name.
  profile.sections_.emplace_back();
  profile.index_.emplace("", 0);
  Section* current = &profile.sections_.front();
  Section ignored;  // the keys of a repeated section
  bool after_empty_name = false;
  while (!text.empty()) {
    size_t end = LineEnd(text);
    std::string_view line =
        Trim(text.substr(0, end == std::string_view::npos ? text.size() : end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    if (line.front() == '[' && line.rfind(']') != std::string_view::npos) {
      current = profile.OpenSection(line, ignored);
      after_empty_name = false;
      continue;
    }
    after_empty_name = AddKey(*current, line, after_empty_name);
  }
  return profile;
}

ParsedProfile::Section* ParsedProfile::OpenSection(std::string_view header,
                                                   Section& ignored) {
  std::string_view name =
      CutAtNul(Trim(header.substr(1, header.rfind(']') - 1)));
  auto [it, fresh] = index_.try_emplace(Fold(name), sections_.size());
  if (!fresh) {
    ignored = Section();
    return &ignored;
  }
  sections_.emplace_back();
  return &sections_.back();
}

// Returns whether the line's name is empty up to its first NUL, which makes
// the Windows routine drop a next line with nothing at all before its '='.
// Lines without '=' take part in that, though they are no keys.
bool ParsedProfile::AddKey(Section& section, std::string_view line,
                           bool after_empty_name) {
  size_t equals = line.find('=');
  std::string_view written_name = Trim(line.substr(0, equals));
  if (written_name.empty() && after_empty_name) return true;
  std::string_view name = CutAtNul(written_name);
  if (equals != std::string_view::npos) {
    std::string_view value = CutAtNul(Trim(line.substr(equals + 1)));
    section.index.try_emplace(Fold(name), section.keys.size());
    section.keys.push_back(
        Key{std::string(name), std::string(value), !name.starts_with(';')});
  }
  return name.empty();
}

const ParsedProfile::Section* ParsedProfile::FindSection(
    std::string_view name) const {
  auto it = index_.find(Fold(name));
  return it == index_.end() ? nullptr : &sections_[it->second];
}

uint32_t ParsedProfile::GetString(std::string_view section_name,
                                  const char* key, char* buffer,
                                  uint32_t size) const {
  // The Windows routine trims the asked section name for a value, but asks
  // for a key list by the name exactly as given.
  if (key != nullptr) {
    const Section* section = FindSection(Trim(section_name));
    if (section != nullptr) {
      auto it = section->index.find(Fold(Trim(key)));
      if (it != section->index.end()) {
        return CopyValue(section->keys[it->second].value, buffer, size);
      }
    }
    return CopyValue("", buffer, size);
  }
  const Section* section = FindSection(section_name);
  if (section == nullptr) return CopyEmptyList(buffer, size);
  std::string list;
  for (const Key& entry : section->keys) {
    if (!entry.listed) continue;
    list += entry.name;
    list += '\0';
  }
  return CopyList(list, buffer, size);
}

}  // namespace cgi
