// Feeding the output in pieces must give what one feed gives, and whatever
// the parser accepts must be safe to send: no line breaks, no framing
// headers, a final status.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/translate/gateway_response.h"

namespace {

using host::ResponseHeadParser;

ResponseHeadParser::State FeedInPieces(ResponseHeadParser& parser, std::string_view bytes,
                                       std::size_t piece) {
  ResponseHeadParser::State state = ResponseHeadParser::State::kNeedMore;
  while (state == ResponseHeadParser::State::kNeedMore && !bytes.empty()) {
    std::size_t n = piece < bytes.size() ? piece : bytes.size();
    state = parser.Feed(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  return state;
}

bool IsSafeText(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void CheckSendable(const host::GatewayResponse& response) {
  if (response.status < 200 || response.status > 599) abort();
  if (!IsSafeText(response.reason)) abort();
  for (const host::HttpHeader& header : response.headers) {
    if (!IsSafeText(header.name) || !IsSafeText(header.value)) abort();
    if (header.name.empty() || header.name.find(':') != std::string::npos) {
      abort();
    }
    if (host::EqualsIgnoringCase(header.name, "Content-Length") ||
        host::EqualsIgnoringCase(header.name, "Transfer-Encoding")) {
      abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // From 1 to 16, never 0: a first byte of 15 gives 16, one of 16 gives 1 again.
  std::size_t piece = data[0] % 16 + 1;
  std::string_view output(reinterpret_cast<const char*>(data) + 1, size - 1);
  ResponseHeadParser whole;
  ResponseHeadParser pieces;
  // A piece longer than the output makes this a single feed.
  ResponseHeadParser::State a = FeedInPieces(whole, output, output.size() + 1);
  ResponseHeadParser::State b = FeedInPieces(pieces, output, piece);
  if (a != b) abort();
  // Heads that failed or are incomplete need only agree on the state.
  if (a != ResponseHeadParser::State::kDone) return 0;
  if (whole.Consumed() != pieces.Consumed()) abort();
  // Checked before the substr below, which throws when its start lies past the end.
  if (whole.Consumed() > output.size()) abort();
  if (whole.Response().headers.size() != pieces.Response().headers.size()) {
    abort();
  }
  CheckSendable(whole.Response());
  if (host::ErrorPageText(output.substr(whole.Consumed())).size() > host::kMaxErrorPageText)
    abort();
  return 0;
}
