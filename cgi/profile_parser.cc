#include "cgi/profile_parser.h"

#include <algorithm>
#include <cstring>

namespace cgi {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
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

// Copies `text` into the caller's buffer the way the Windows routine does:
// cut to what fits before the closing NUL.
uint32_t CopyValue(std::string_view text, char* buffer, uint32_t size) {
  if (size == 0) return 0;
  size_t count = std::min<size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return static_cast<uint32_t>(count);
}

}  // namespace

ParsedProfile ParsedProfile::Parse(std::string_view text) {
  ParsedProfile profile;
  Section* current = nullptr;
  Section ignored;  // keys outside any section, or of a repeated section
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line =
        Trim(text.substr(0, end == std::string_view::npos ? text.size() : end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    size_t close = line.rfind(']');
    if (line.front() == '[' && close != std::string_view::npos && close > 0) {
      std::string folded = Fold(Trim(line.substr(1, close - 1)));
      auto [it, fresh] =
          profile.index_.try_emplace(folded, profile.sections_.size());
      if (fresh) {
        profile.sections_.emplace_back();
        current = &profile.sections_.back();
      } else {
        ignored = Section();
        current = &ignored;
      }
      continue;
    }
    if (current != nullptr) profile.AddKey(*current, line);
  }
  return profile;
}

void ParsedProfile::AddKey(Section& section, std::string_view line) {
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  std::string_view name = Trim(line.substr(0, equals));
  std::string_view value = Unquote(Trim(line.substr(equals + 1)));
  if (name.empty()) return;
  auto [it, fresh] = section.index.try_emplace(Fold(name), section.keys.size());
  if (!fresh) return;
  section.keys.push_back(
      Key{std::string(name), std::string(value), name.front() != ';'});
}

const ParsedProfile::Section* ParsedProfile::FindSection(
    std::string_view name) const {
  auto it = index_.find(Fold(Trim(name)));
  return it == index_.end() ? nullptr : &sections_[it->second];
}

uint32_t ParsedProfile::GetString(std::string_view section_name,
                                  const char* key, char* buffer,
                                  uint32_t size) const {
  const Section* section = FindSection(section_name);
  if (key != nullptr) {
    if (section != nullptr) {
      auto it = section->index.find(Fold(Trim(key)));
      if (it != section->index.end()) {
        return CopyValue(section->keys[it->second].value, buffer, size);
      }
    }
    return CopyValue("", buffer, size);
  }
  std::string list;
  if (section != nullptr) {
    for (const Key& entry : section->keys) {
      if (!entry.listed) continue;
      list += entry.name;
      list += '\0';
    }
  }
  if (size < 2 || list.empty()) {
    if (size >= 1) buffer[0] = '\0';
    if (size >= 2) buffer[1] = '\0';
    return 0;
  }
  if (list.size() + 1 <= size) {
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    return static_cast<uint32_t>(list.size());
  }
  // A list that does not fit is cut two short of the buffer and closed by
  // two NULs, so the caller can tell the cut name from a whole one.
  std::memcpy(buffer, list.data(), size - 2);
  buffer[size - 2] = '\0';
  buffer[size - 1] = '\0';
  return size - 2;
}

}  // namespace cgi
