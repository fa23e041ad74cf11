#include "host/translate/wine_drive_z.h"

#include <algorithm>

namespace host {
namespace {

ProfileSection* FindSection(std::vector<ProfileSection>& sections, std::string_view name) {
  for (ProfileSection& section : sections) {
    if (section.name == name) return &section;
  }
  return nullptr;
}

ProfileEntry* FindEntry(ProfileSection& section, std::string_view key) {
  for (ProfileEntry& entry : section.entries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// A value file's entry is "path length"; the writer's paths hold no space.
std::string ConvertValueFileEntry(std::string_view text) {
  const std::size_t space = text.rfind(' ');
  if (space == std::string_view::npos) return std::string(text);
  return WindowsFormPath(text.substr(0, space)) + std::string(text.substr(space));
}

void ConvertPhysicalPath(ProfileSection& cgi, const GatewayTarget& target) {
  auto physical = std::find_if(cgi.entries.begin(), cgi.entries.end(),
                               [](const ProfileEntry& e) { return e.key == "Physical Path"; });
  if (physical == cgi.entries.end() || physical->text.empty()) return;
  if (target.logicalPath.find('\\') != std::string::npos) {
    cgi.entries.erase(physical);
    return;
  }
  // A quoted text keeps its quotes: only its slashes change.
  std::replace(physical->text.begin(), physical->text.end(), '/', '\\');
  const std::size_t root = physical->text.front() == '"' ? 1 : 0;
  physical->text.insert(root, "Z:");
}

}  // namespace

std::string WindowsFormPath(std::string_view path) {
  std::string windows = "Z:";
  windows += path;
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return windows;
}

void ConvertToWindowsForm(std::vector<ProfileSection>& sections, const GatewayTarget& target) {
  if (ProfileSection* system = FindSection(sections, "System")) {
    for (std::string_view key : {"Output File", "Content File"}) {
      if (ProfileEntry* entry = FindEntry(*system, key)) {
        entry->text = WindowsFormPath(entry->text);
      }
    }
  }
  if (ProfileSection* cgi = FindSection(sections, "CGI")) ConvertPhysicalPath(*cgi, target);
  if (ProfileSection* external = FindSection(sections, "Form External")) {
    for (ProfileEntry& entry : external->entries) {
      entry.text = ConvertValueFileEntry(entry.text);
    }
  }
}

}  // namespace host
