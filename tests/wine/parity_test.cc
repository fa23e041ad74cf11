// Runs each gateway program's native build and its Windows build under Wine
// on the same request and compares the two response files byte for byte:
// the portable profile reader must read a profile exactly as the Windows
// routine does, and the output must reach the file unchanged on both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tests/wine/child_process.h"
#include "tests/wine/parity_cases.h"

namespace parity {
namespace {

namespace fs = std::filesystem;

std::string EnvironmentOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// Wine quietly, without its Mono and Gecko installers, without a display,
// in a fixed locale so that 8-bit text maps the same way on every machine.
std::map<std::string, std::string> WineEnvironment() {
  return {{"WINEPREFIX", EnvironmentOr("WINEPREFIX", PARITY_WINE_PREFIX)},
          {"WINEDEBUG", EnvironmentOr("WINEDEBUG", "-all")},
          {"WINEDLLOVERRIDES", EnvironmentOr("WINEDLLOVERRIDES", "mscoree,mshtml=")},
          {"DISPLAY", ""},
          {"WAYLAND_DISPLAY", ""},
          {"LC_ALL", "C"}};
}

std::string WithCrLf(const std::string& text) {
  std::string converted;
  for (char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// A fresh directory holding the case's profile and value files.
fs::path PrepareDirectory(const ParityCase& c, const std::string& side) {
  fs::path dir = fs::path(PARITY_WORK_DIR) / c.program / c.name / side;
  fs::remove_all(dir);
  fs::create_directories(dir);
  WriteFile(dir / "p.ini", c.keep_line_ends ? c.profile : WithCrLf(c.profile));
  for (const auto& [name, bytes] : c.files) WriteFile(dir / name, bytes);
  return dir;
}

struct Response {
  ChildExit exit;
  std::optional<std::string> output;
  fs::path dir;
};

Response RunNative(const ParityCase& c) {
  fs::path dir = PrepareDirectory(c, "native");
  std::vector<std::string> argv{(fs::path(PARITY_NATIVE_BIN_DIR) / c.program).string(), "./p.ini"};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  ChildExit exit =
      RunChild(argv, dir, dir / "run.log", {{"LC_ALL", "C"}}, std::chrono::seconds(30));
  return {exit, ReadFile(dir / "out.txt"), dir};
}

// The profile path has a directory part: a bare name would make the Windows
// routine look for the profile in the Windows directory.
Response RunWindows(const ParityCase& c) {
  fs::path dir = PrepareDirectory(c, "windows");
  fs::path program = fs::path(PARITY_WINDOWS_BIN_DIR) / (c.program + ".exe");
  if (!fs::exists(program)) {
    throw std::runtime_error(program.string() +
                             " is missing: build the "
                             "Windows programs first");
  }
  if (c.quoted_program_name) {
    fs::path copy = dir / "program folder" / program.filename();
    fs::create_directories(copy.parent_path());
    fs::copy_file(program, copy);
    program = copy;
  }
  std::vector<std::string> argv{PARITY_WINE, program.string(), ".\\p.ini"};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  ChildExit exit =
      RunChild(argv, dir, dir / "run.log", WineEnvironment(), std::chrono::seconds(120));
  return {exit, ReadFile(dir / "out.txt"), dir};
}

std::string Escaped(std::string_view line) {
  std::string shown;
  for (unsigned char c : line) {
    if (c == '\\') {
      shown += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      shown += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      shown += code;
    }
  }
  return shown;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Up to 80 bytes of `line` around `column`, every byte shown.
std::string Excerpt(const std::string& line, size_t column) {
  size_t from = column > 40 ? column - 40 : 0;
  std::string shown = Escaped(std::string_view(line).substr(from, 80));
  if (from > 0) shown = "..." + shown;
  if (from + 80 < line.size()) shown += "...";
  return shown;
}

// The first differing line, around its first differing byte, with two lines
// of context on each side.
std::string DescribeDifference(const std::string& native, const std::string& windows) {
  std::vector<std::string> a = LinesOf(native), b = LinesOf(windows);
  size_t line = 0;
  while (line < a.size() && line < b.size() && a[line] == b[line]) ++line;
  size_t column = 0;
  if (line < a.size() && line < b.size()) {
    auto [x, y] = std::mismatch(a[line].begin(), a[line].end(), b[line].begin(), b[line].end());
    column = static_cast<size_t>(x - a[line].begin());
  }
  std::ostringstream text;
  text << "native " << native.size() << " bytes, Windows " << windows.size()
       << " bytes; first difference in line " << line + 1 << ", byte " << column + 1 << "\n";
  for (size_t i = line >= 2 ? line - 2 : 0; i < line + 3; ++i) {
    const char* mark = i == line ? "> " : "  ";
    size_t at = i == line ? column : 0;
    if (i < a.size()) text << mark << "native  " << Excerpt(a[i], at) << "\n";
    if (i < b.size()) text << mark << "windows " << Excerpt(b[i], at) << "\n";
  }
  return text.str();
}

std::string Shown(const std::optional<std::string>& output) {
  return output ? std::to_string(output->size()) + " bytes" : "no file";
}

}  // namespace

// Test names say which case failed; the case's bytes would say nothing.
void PrintTo(const ParityCase& c, std::ostream* out) { *out << c.program << " " << c.name; }

namespace {

class ParityTest : public ::testing::TestWithParam<ParityCase> {};

TEST_P(ParityTest, WindowsBuildAnswersAsTheNativeOne) {
  const ParityCase& c = GetParam();
  Response native = RunNative(c);
  Response windows = RunWindows(c);
  ASSERT_TRUE(native.exit.finished) << "see " << native.dir / "run.log";
  ASSERT_TRUE(windows.exit.finished)
      << "Wine did not finish in time; see " << windows.dir / "run.log";

  if (c.expect.empty()) {
    EXPECT_FALSE(native.output) << "the native run wrote a response";
  } else {
    ASSERT_TRUE(native.output) << "the native run wrote no response";
    EXPECT_NE(native.output->find(c.expect), std::string::npos)
        << "the native response lacks \"" << Escaped(c.expect) << "\"";
  }
  EXPECT_EQ(native.exit.status, windows.exit.status)
      << "exit statuses differ; Wine's log: " << windows.dir / "run.log";
  ASSERT_EQ(native.output.has_value(), windows.output.has_value())
      << "native: " << Shown(native.output) << ", Windows: " << Shown(windows.output);
  if (native.output && *native.output != *windows.output) {
    ADD_FAILURE() << "responses differ (" << native.dir.parent_path() << ")\n"
                  << DescribeDifference(*native.output, *windows.output);
  }
}

// Only the programs that this build has.
std::vector<ParityCase> CasesOfBuiltPrograms() {
  std::string built = "," PARITY_PROGRAMS ",";
  std::vector<ParityCase> cases = ParityCases();
  std::erase_if(cases, [&](const ParityCase& c) {
    return built.find("," + c.program + ",") == std::string::npos;
  });
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Requests, ParityTest, ::testing::ValuesIn(CasesOfBuiltPrograms()),
                         [](const ::testing::TestParamInfo<ParityCase>& info) {
                           return info.param.program + "_" + info.param.name;
                         });

}  // namespace
}  // namespace parity
