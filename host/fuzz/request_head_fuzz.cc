// The server's reading of a request head, on arbitrary bytes: the first line
// is the request target, each further line a header "Name: value". Whatever
// the input, a program route names an allowed program and nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/gateway/program_route.h"
#include "host/serve/request_checks.h"
#include "host/translate/target_path.h"

namespace {

// Names and values are kept untrimmed, and lines without a colon are dropped: "Host: a\nbad\nX:1"
// gives "Host" with " a" and "X" with "1".
std::vector<host::HttpHeader> SplitHeaders(std::string_view text) {
  std::vector<host::HttpHeader> headers;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      headers.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
    // The last line may have no newline; then end + 1 is past the text, and remove_prefix must not
    // go beyond its size.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return headers;
}

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = std::min(input.find('\n'), input.size());
  const std::string_view target = input.substr(0, newline);
  const auto headers = SplitHeaders(input.substr(std::min(newline + 1, input.size())));

  host::CheckHeadLimits(target, headers, 8192, 16384, 100);
  if (auto error = host::CheckFraming(headers, 1000))
    Require(error->status == 400 || error->status == 413 || error->status == 501);
  int hosts = 0;
  for (const host::HttpHeader& header : headers)
    hosts += host::EqualsIgnoringCase(header.name, "host");
  Require(host::CheckHost(headers).has_value() == (hosts > 1));

  std::string path, query;
  if (!host::DecodeTargetPath(target, path, query)) return 0;
  Require(path.find('\0') == std::string::npos);
  const std::set<std::string> allowed = {"pizza", "varview"};
  const host::RouteMatch match = host::MatchRoute(path, allowed);
  if (match.kind == host::RouteKind::kProgram) {
    Require(allowed.count(match.program.name) == 1);
    Require(match.program.executablePath == "/cgi-win/" + match.program.name + ".exe");
    Require(match.program.logicalPath.empty() || match.program.logicalPath[0] == '/');
    Require(path == match.program.executablePath + match.program.logicalPath);
  }
  return 0;
}
