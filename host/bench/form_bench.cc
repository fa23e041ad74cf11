// The multipart parser's time per body byte should stay flat as bodies grow,
// whatever the shape of the body: many small parts, one huge part, or a
// value crowded with near-delimiters. Refusing a form of too many fields
// should cost the same however large its body.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <variant>

#include "host/translate/form_multipart.h"
#include "host/translate/profile_writer_form.h"

namespace {

const char kBoundary[] = "----WebKitFormBoundary7MA4YWxkTrZu0gW";

std::string PartHeader(int index) {
  return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"f" +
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

std::string ManyTinyPairs(std::size_t bytes) {
  std::string body;
  while (body.size() < bytes) body += "a&";
  return body;
}

// A form of more fields than can be carried is refused: the cost of that
// refusal should not grow with the body once the limit is passed.
template <std::string (*Make)(std::size_t)>
void BM_RefuseTooManyFields(benchmark::State& state) {
  const bool multipart = Make == ManySmallParts;
  host::HttpRequest request;
  request.method = "POST";
  request.headers = {
      {"Content-Type", multipart ? std::string("multipart/form-data; boundary=") + kBoundary
                                 : std::string("application/x-www-form-urlencoded")}};
  char pattern[] = "/tmp/webcraft-bench-XXXXXX";
  const std::string directory = mkdtemp(pattern);
  std::optional<host::ContentFile> content = host::ContentFile::Create(directory);
  if (!content || !content->Append(Make(static_cast<std::size_t>(state.range(0))))) {
    state.SkipWithError("no content file");
  }
  for (auto _ : state) {
    auto fields = host::DecodeRequestForm(request, *content);
    if (!std::holds_alternative<host::HttpError>(fields)) {
      state.SkipWithError("the form was not refused");
      break;
    }
    benchmark::DoNotOptimize(fields);
  }
  state.SetComplexityN(state.range(0));
  std::filesystem::remove_all(directory);
}

}  // namespace

BENCHMARK(BM_RefuseTooManyFields<ManyTinyPairs>)
    ->RangeMultiplier(8)
    ->Range(1 << 12, 1 << 24)
    ->Complexity(benchmark::o1);
BENCHMARK(BM_RefuseTooManyFields<ManySmallParts>)
    ->RangeMultiplier(8)
    ->Range(1 << 15, 1 << 24)
    ->Complexity(benchmark::o1);
BENCHMARK(BM_ParseMultipart<ManySmallParts>)
    ->RangeMultiplier(8)
    ->Range(1 << 12, 1 << 24)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ParseMultipart<OneLargePart>)
    ->RangeMultiplier(8)
    ->Range(1 << 12, 1 << 24)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ParseMultipart<NearDelimiters>)
    ->RangeMultiplier(8)
    ->Range(1 << 12, 1 << 24)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
