#include "host/gateway/program_route.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace host {
namespace {

TEST(MatchRoute, NamesOnlyAllowedProgramsAndNeverAFilePath) {
  const std::set<std::string> allowed = {"pizza", "varview"};
  struct {
    const char* path;
    RouteKind kind;
    const char* name;
    const char* logical;
  } cases[] = {
      {"/cgi-win/pizza.exe", RouteKind::kProgram, "pizza", ""},
      {"/cgi-win/varview.exe/form", RouteKind::kProgram, "varview", "/form"},
      {"/cgi-win/varview.exe/", RouteKind::kProgram, "varview", "/"},
      {"/cgi-win/varview.exe/a/b c", RouteKind::kProgram, "varview", "/a/b c"},
      {"/cgi-win/sample.exe", RouteKind::kUnknownProgram, "", ""},  // built, but not allowed
      {"/cgi-win/../pizza.exe", RouteKind::kUnknownProgram, "", ""},
      {"/cgi-win/pizza", RouteKind::kUnknownProgram, "", ""},
      {"/cgi-win/.exe", RouteKind::kUnknownProgram, "", ""},
      {"/cgi-win/", RouteKind::kUnknownProgram, "", ""},
      {"/cgi-win", RouteKind::kUnknownProgram, "", ""},
      {"//cgi-win/pizza.ini", RouteKind::kUnknownProgram, "", ""},
      {"///cgi-win", RouteKind::kUnknownProgram, "", ""},
      {"//cgi-win//pizza.exe", RouteKind::kUnknownProgram, "", ""},
      {"/cgi-win//pizza.exe", RouteKind::kUnknownProgram, "", ""},
      {"//cgi-winx/pizza.exe", RouteKind::kDocument, "", ""},
      {"/cgi-winx/pizza.exe", RouteKind::kDocument, "", ""},
      {"/varview.htm", RouteKind::kDocument, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const RouteMatch match = MatchRoute(c.path, allowed);
    EXPECT_EQ(match.kind, c.kind);
    EXPECT_EQ(match.program.name, c.name);
    EXPECT_EQ(match.program.logicalPath, c.logical);
  }
  EXPECT_EQ(MatchRoute("/cgi-win/pizza.exe/x", allowed).program.executablePath,
            "/cgi-win/pizza.exe");
}

}  // namespace
}  // namespace host
