#include "host/gateway/program_route.h"

#include <unistd.h>

#include "host/run/program_files.h"

namespace host {

namespace {

constexpr std::string_view kSuffix = ".exe";

// "/cgi-win" alone is the program folder too.
bool InProgramFolder(std::string_view path) {
  return path.substr(0, kProgramFolder.size()) == kProgramFolder ||
         path == kProgramFolder.substr(0, kProgramFolder.size() - 1);
}

std::string CollapseSlashes(std::string_view path) {
  std::string collapsed;
  for (char c : path) {
    if (c != '/' || collapsed.empty() || collapsed.back() != '/') collapsed += c;
  }
  return collapsed;
}

}  // namespace

bool IsValidProgramName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

RouteMatch MatchRoute(std::string_view path, const std::set<std::string>& allowed) {
  RouteMatch match;
  if (!InProgramFolder(path)) {
    // The file system reads "//" (or a decoded "%2F" next to a "/") as one
    // "/", so such a path still names the program folder's files: it must
    // not reach them as a document.
    if (InProgramFolder(CollapseSlashes(path))) match.kind = RouteKind::kUnknownProgram;
    return match;
  }
  match.kind = RouteKind::kUnknownProgram;
  if (path.size() < kProgramFolder.size()) return match;
  std::string_view rest = path.substr(kProgramFolder.size());
  const std::size_t slash = rest.find('/');
  const std::string_view file = rest.substr(0, slash);
  if (file.size() <= kSuffix.size() || file.substr(file.size() - kSuffix.size()) != kSuffix)
    return match;
  const std::string name(file.substr(0, file.size() - kSuffix.size()));
  if (!IsValidProgramName(name)) return match;
  if (allowed.count(name) == 0) {
    match.unlistedName = name;
    return match;
  }
  match.kind = RouteKind::kProgram;
  match.program.name = name;
  match.program.executablePath = std::string(kProgramFolder) + std::string(file);
  if (slash != std::string_view::npos) match.program.logicalPath = std::string(rest.substr(slash));
  return match;
}

HttpError UnknownProgram(const RouteMatch& match, const std::string& program_dir) {
  HttpError error{404, "There is no such program."};
  const std::string& name = match.unlistedName;
  if (name.empty()) return error;
  const ProgramFile file = FindProgramFiles(program_dir, {name}).at(name);
  if (access(file.path.c_str(), F_OK) == 0)
    error.note = error.message + " " + name + " is in --programs but not in --program-names.";
  return error;
}

}  // namespace host
