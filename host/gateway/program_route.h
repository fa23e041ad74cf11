// Which gateway program a URL path names. The program is found by looking its
// name up in a fixed list, never by turning URL text into a file path, so no
// request can reach a file the list does not name.
#ifndef WEBCRAFT_HOST_PROGRAM_ROUTE_H_
#define WEBCRAFT_HOST_PROGRAM_ROUTE_H_

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "host/translate/http_exchange.h"

namespace host {

/// URL folder under which the programs are reached.
inline constexpr std::string_view kProgramFolder = "/cgi-win/";

struct ProgramRoute {
  std::string name;            ///< "pizza"
  std::string executablePath;  ///< "/cgi-win/pizza.exe"
  std::string logicalPath;     ///< "" or "/selector/more", decoded
};

enum class RouteKind { kDocument, kProgram, kUnknownProgram };

struct RouteMatch {
  RouteKind kind = RouteKind::kDocument;
  ProgramRoute program;  ///< set for kProgram
  /// For kUnknownProgram: the name of a program that is not on the list.
  std::string unlistedName;
};

/// Classifies a percent-decoded path. "/cgi-win/NAME.exe" and
/// "/cgi-win/NAME.exe/PATH" with NAME in `allowed` are programs; any other
/// path in the program folder is an unknown program (404, never a
/// document); everything else is a document.
RouteMatch MatchRoute(std::string_view decoded_path, const std::set<std::string>& allowed);

/// The 404 of a path in the program folder that names no program. A
/// client gets the same page whether a program of the name is in
/// `program_dir` or not, and so learns nothing of the folder; the log says
/// which it was.
HttpError UnknownProgram(const RouteMatch& match, const std::string& program_dir);

/// True for a name that may go on the allow-list: letters, digits, '_' and
/// '-', 1 to 64 of them.
bool IsValidProgramName(std::string_view name);

}  // namespace host

#endif  // WEBCRAFT_HOST_PROGRAM_ROUTE_H_
