// Whatever a web server sends, the responder's reading of it must not
// depend on how the bytes were cut, must keep to its limits, and must
// answer only with records that read back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/fastcgi/fcgi_protocol.h"

namespace {

using namespace host::fastcgi;

constexpr RequestLimits kLimits{512, 4096};

// Everything the gatherer made of `bytes` fed `piece` bytes at a time, as
// one text: the events, the requests and the replies.
std::string Trace(std::string_view bytes, std::size_t piece) {
  RecordReader reader;
  RequestGatherer gatherer(kLimits);
  std::string trace, body;
  while (!bytes.empty()) {
    const std::size_t n = piece < bytes.size() ? piece : bytes.size();
    reader.Feed(bytes.substr(0, n));
    bytes.remove_prefix(n);
    while (auto record = reader.Next()) {
      std::string reply;
      const auto event = gatherer.Take(*record, reply);
      trace += std::to_string(static_cast<int>(event)) + reply;
      if (event == RequestGatherer::Event::kBody) {
        body += record->content;
        if (body.size() > kLimits.maxBodyBytes) std::abort();
      }
      if (event == RequestGatherer::Event::kReady) {
        const IncomingRequest& request = gatherer.request();
        std::size_t params = 0;
        for (const auto& [name, value] : request.params) params += name.size() + value.size();
        if (params > kLimits.maxParamsBytes) std::abort();
        trace += std::to_string(request.id) + body + std::to_string(request.refusal);
        body.clear();
        gatherer.Reset();
      }
      RecordReader replies;
      replies.Feed(reply);
      std::size_t read = 0;
      while (replies.Next()) ++read;
      if (replies.failed() || (!reply.empty() && read == 0)) std::abort();
    }
    if (reader.failed()) break;
  }
  return trace;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (Trace(bytes, piece) != Trace(bytes, bytes.size() + 1)) std::abort();
  // A decoded list encodes back to what it came from, whenever it decodes.
  NameValuePairs pairs;
  if (DecodeNameValuePairs(bytes, pairs)) {
    NameValuePairs again;
    if (!DecodeNameValuePairs(EncodeNameValuePairs(pairs), again) || again != pairs) std::abort();
  }
  return 0;
}
