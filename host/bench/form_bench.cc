// The multipart parser's time per body byte should stay flat as bodies grow,
// whatever the shape of the body: many small parts, one huge part, or a
// value crowded with near-delimiters.
#include <benchmark/benchmark.h>

#include <string>

#include "host/translate/form_multipart.h"

namespace {

const char kBoundary[] = "----WebKitFormBoundary7MA4YWxkTrZu0gW";

std::string PartHeader(int index) {
  return std::string("--") + kBoundary +
         "\r\nContent-Disposition: form-data; name=\"f" +
         std::to_string(index) + "\"\r\n\r\n";
}

std::string Closing() { return std::string("\r\n--") + kBoundary + "--\r\n"; }

std::string ManySmallParts(std::size_t bytes) {
  std::string body;
  for (int i = 0; body.size() < bytes; ++i) {
    body += PartHeader(i) + "value number " + std::to_string(i) + "\r\n";
  }
  return body + std::string("--") + kBoundary + "--\r\n";
}

std::string OneLargePart(std::size_t bytes) {
  return PartHeader(0) + std::string(bytes, 'x') + Closing();
}

// Every line holds a whole delimiter followed by more text, so it is
// content: the worst case for a parser that must look past each such match.
std::string NearDelimiters(std::size_t bytes) {
  std::string nearMiss = std::string("\r\n--") + kBoundary + "X";
  std::string value;
  while (value.size() < bytes) value += nearMiss;
  return PartHeader(0) + value + Closing();
}

template <std::string (*Make)(std::size_t)>
void BM_ParseMultipart(benchmark::State& state) {
  const std::string body = Make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto parts = host::ParseMultipartForm(body, kBoundary);
    benchmark::DoNotOptimize(parts);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(body.size()));
  state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(BM_ParseMultipart<ManySmallParts>)
    ->RangeMultiplier(8)->Range(1 << 12, 1 << 24)->Complexity(benchmark::oN);
BENCHMARK(BM_ParseMultipart<OneLargePart>)
    ->RangeMultiplier(8)->Range(1 << 12, 1 << 24)->Complexity(benchmark::oN);
BENCHMARK(BM_ParseMultipart<NearDelimiters>)
    ->RangeMultiplier(8)->Range(1 << 12, 1 << 24)->Complexity(benchmark::oN);

BENCHMARK_MAIN();
