// The Windows builds started as CGI programs under Wine, as a Windows web
// server starts them (the CGI variables in the environment, the body on
// standard input), answer every request as the native builds do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "cgi/testing/scratch_directory.h"
#include "tests/cgi_mode/cgi_runs.h"

namespace cgi_mode {

void PrintTo(const CgiCase& c, std::ostream* out) { *out << c.name; }

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

std::string EnvironmentOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// Whatever folders of requests the Windows programs left in the prefix's
// temporary folders.
std::vector<fs::path> LeftInPrefix(const fs::path& prefix) {
  std::vector<fs::path> left;
  std::error_code error;
  for (const auto& user : fs::directory_iterator(prefix / "drive_c" / "users", error)) {
    for (const fs::path& temp : {user.path() / "Temp", user.path() / "AppData/Local/Temp"}) {
      for (const auto& entry : fs::directory_iterator(temp, error)) {
        if (entry.path().filename().string().starts_with("webcraft-cgi-")) left.push_back(entry);
      }
    }
  }
  return left;
}

class CgiModeWineTest : public ::testing::TestWithParam<CgiCase> {};

TEST_P(CgiModeWineTest, WindowsBuildAnswersAsTheNativeOne) {
  const CgiCase& c = GetParam();
  cgi::testing::ScratchDirectory scratch("cgi-mode-wine");
  Environment native_env = VariablesOf(c);
  native_env["TMPDIR"] = scratch.path();
  std::vector<std::string> native_argv{std::string(CGI_MODE_BIN_DIR) + "/" + c.program};
  native_argv.insert(native_argv.end(), c.arguments.begin(), c.arguments.end());
  const CgiRun native = RunCgi(native_argv, native_env, c.body, seconds(20));

  const std::string prefix = EnvironmentOr("WINEPREFIX", CGI_MODE_WINE_PREFIX);
  Environment wine_env = VariablesOf(c);
  wine_env["WINEPREFIX"] = prefix;
  wine_env["WINEDEBUG"] = "-all";
  wine_env["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  if (const char* home = std::getenv("HOME")) wine_env["HOME"] = home;
  wine_env["PATH"] = "/usr/bin:/bin";
  wine_env["LC_ALL"] = "C";
  std::vector<std::string> wine_argv{
      CGI_MODE_WINE, std::string(CGI_MODE_WINDOWS_BIN_DIR) + "/" + c.program + ".exe"};
  wine_argv.insert(wine_argv.end(), c.arguments.begin(), c.arguments.end());
  CgiRun windows = RunCgi(wine_argv, wine_env, c.body, seconds(120));
  // A start that wrote nothing at all, not even an error page, was seen
  // once while every core ran other tests, and never alone: Wine's own
  // start is the likely cause. It is made once more, with what Wine said
  // left in the log; a program that fails twice still fails.
  if (windows.finished && windows.output.empty()) {
    std::cerr << "Wine gave no output (status " << windows.status << "): " << windows.errors
              << "\nstarting it once more\n";
    windows = RunCgi(wine_argv, wine_env, c.body, seconds(120));
  }

  ASSERT_TRUE(windows.finished);
  EXPECT_EQ(StatusOf(windows.output), c.status)
      << windows.output.substr(0, 300) << "\nstandard error: " << windows.errors;
  const std::string compared = WithoutRequestPaths(windows.output);
  EXPECT_FALSE(compared.empty());
  EXPECT_EQ(compared, WithoutRequestPaths(native.output));
  EXPECT_EQ(LeftInPrefix(prefix), std::vector<fs::path>{});
}

INSTANTIATE_TEST_SUITE_P(Requests, CgiModeWineTest, ::testing::ValuesIn(CgiCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace cgi_mode
