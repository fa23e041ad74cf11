#include "host/serve/program_route.h"

namespace host {

namespace {

constexpr std::string_view kSuffix = ".exe";

}  // namespace

bool IsValidProgramName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

RouteMatch MatchRoute(std::string_view path, const std::set<std::string>& allowed) {
  RouteMatch match;
  if (path.substr(0, kProgramFolder.size()) != kProgramFolder) {
    // "/cgi-win" alone is still the program folder, not a document.
    if (path == kProgramFolder.substr(0, kProgramFolder.size() - 1))
      match.kind = RouteKind::kUnknownProgram;
    return match;
  }
  match.kind = RouteKind::kUnknownProgram;
  std::string_view rest = path.substr(kProgramFolder.size());
  const std::size_t slash = rest.find('/');
  const std::string_view file = rest.substr(0, slash);
  if (file.size() <= kSuffix.size() || file.substr(file.size() - kSuffix.size()) != kSuffix)
    return match;
  const std::string name(file.substr(0, file.size() - kSuffix.size()));
  if (!IsValidProgramName(name) || allowed.count(name) == 0) return match;
  match.kind = RouteKind::kProgram;
  match.program.name = name;
  match.program.executablePath = std::string(kProgramFolder) + std::string(file);
  if (slash != std::string_view::npos) match.program.logicalPath = std::string(rest.substr(slash));
  return match;
}

}  // namespace host
