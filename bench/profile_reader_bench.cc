// What reading a request's profile costs: one parse of the whole file, then
// the framework's queries (the variables, each list's key names and each
// listed key). The cost per byte should not grow with the profile's size.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cgi/cgi.h"
#include "cgi/profile_parser.h"

namespace {

constexpr uint32_t kBufferSize = 4096;

const char* const kVariables[][2] = {
    {"CGI", "Server Software"},    {"CGI", "Server Name"},      {"CGI", "Request Protocol"},
    {"CGI", "Server Admin"},       {"CGI", "CGI Version"},      {"CGI", "Request Method"},
    {"CGI", "Logical Path"},       {"CGI", "Physical Path"},    {"CGI", "Executable Path"},
    {"CGI", "Query String"},       {"CGI", "Remote Host"},      {"CGI", "Remote Address"},
    {"CGI", "Authenticated User"}, {"CGI", "RFC-931 Identity"}, {"CGI", "Authentication Method"},
    {"CGI", "Content Type"},       {"CGI", "Referer"},          {"CGI", "From"},
    {"CGI", "Content Length"},     {"CGI", "Server Port"},      {"System", "GMT Offset"},
    {"System", "Content File"},    {"System", "Output File"},   {"System", "Debug Mode"},
};

std::string RequestProfile(int fields, size_t field_size, int accept_keys) {
  std::string text =
      "[CGI]\r\nRequest Method=POST\r\nServer Port=80\r\nExecutable "
      "Path=/cgi-win/pizza.exe\r\n[System]\r\nGMT Offset=0\r\nOutput "
      "File=out.txt\r\n[Accept]\r\n";
  for (int i = 0; i < accept_keys; ++i) {
    text += "type/subtype-" + std::to_string(i) + "=q=0.5\r\n";
  }
  text += "[Form Literal]\r\n";
  for (int i = 0; i < fields; ++i) {
    text += "field" + std::to_string(i) + "=" + std::string(field_size, 'v') + "\r\n";
  }
  return text;
}

// Every query a request makes, answered from one parse.
void ReadLikeARequest(const std::string& text) {
  cgi::ParsedProfile profile = cgi::ParsedProfile::Parse(text);
  std::vector<char> buffer(kBufferSize);
  for (const auto& variable : kVariables) {
    profile.GetString(variable[0], variable[1], buffer.data(), kBufferSize);
  }
  for (const char* section :
       {"Accept", "Extra Headers", "Form Literal", "Form External", "Form Huge"}) {
    uint32_t count = profile.GetString(section, nullptr, buffer.data(), kBufferSize);
    std::string names(buffer.data(), count);
    std::vector<char> value(kBufferSize);
    for (size_t at = 0, end; (end = names.find('\0', at)) != names.npos; at = end + 1) {
      profile.GetString(section, names.c_str() + at, value.data(), kBufferSize);
    }
  }
  benchmark::DoNotOptimize(buffer.data());
}

void BM_TypicalLargeRequest(benchmark::State& state) {
  std::string text = RequestProfile(100, 4096, 150);
  for (auto _ : state) ReadLikeARequest(text);
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_TypicalLargeRequest);

// Profiles from about 10 KB to 1 MB: bytes per second stays flat when the
// cost is linear in the size.
void BM_ProfileSize(benchmark::State& state) {
  int fields = static_cast<int>(state.range(0) / 1024);
  std::string text = RequestProfile(fields, 1000, 0);
  for (auto _ : state) ReadLikeARequest(text);
  state.SetBytesProcessed(state.iterations() * text.size());
  state.SetLabel(std::to_string(text.size() / 1024) + " KB");
}
BENCHMARK(BM_ProfileSize)->RangeMultiplier(4)->Range(10 << 10, 1 << 20);

}  // namespace

// The framework library expects the application hook of a program.
void cgi::HandleRequest() {}

BENCHMARK_MAIN();
