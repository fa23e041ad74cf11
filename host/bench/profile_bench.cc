// What writing one request's files costs the server: a pizza order's
// profile, content file and one value file, in a fresh directory each time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "host/translate/profile_writer.h"

namespace {

// Times host::WriteGatewayRequest together with the setup it needs. One request is built before
// the loop and reused. Each iteration makes a numbered directory under a temporary root, appends
// this body to a content file there, and passes both to the writer.
const char kOrderBody[] =
    "name=Ann+Lee&address=1+Main+St&phone=555-0100&city=Springfield"
    "&topping=pepperoni&topping=sausage&note=%20ring+twice";

host::HttpRequest OrderRequest() {
  host::HttpRequest request;
  request.method = "POST";
  request.target = request.path = "/cgi-win/pizza.exe";
  request.protocol = "HTTP/1.1";
  request.peerAddress = "127.0.0.1";
  request.serverName = "localhost";
  request.serverPort = 8080;
  request.headers = {
      {"Host", "localhost:8080"},
      {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64)"},
      {"Accept", "text/html,application/xhtml+xml;q=0.9,*/*;q=0.8"},
      {"Content-Type", "application/x-www-form-urlencoded"},
  };
  return request;
}

void BM_WriteGatewayRequest(benchmark::State& state) {
  const host::HttpRequest request = OrderRequest();
  host::GatewaySettings settings;
  char pattern[] = "/tmp/webcraft-bench-XXXXXX";
  const std::string root = mkdtemp(pattern);
  int n = 0;
  for (auto _ : state) {
    std::string directory = root + "/" + std::to_string(n++);
    std::filesystem::create_directory(directory);
    std::optional<host::ContentFile> content = host::ContentFile::Create(directory);
    if (!content || !content->Append(kOrderBody)) {
      state.SkipWithError("no content file");
      break;
    }
    auto files = host::WriteGatewayRequest(request, {"/cgi-win/pizza.exe", ""}, settings, directory,
                                           *content);
    benchmark::DoNotOptimize(files);
    state.PauseTiming();
    std::filesystem::remove_all(directory);
    state.ResumeTiming();
  }
  std::filesystem::remove_all(root);
}

}  // namespace

BENCHMARK(BM_WriteGatewayRequest);
