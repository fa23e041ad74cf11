/*
 * Answers every response with a failure: Feed ignores its bytes and goes through Fail, which keeps
 * the reason, and ReadGatewayResponse returns a 502.
 */
#include "host/gateway_response.h"

namespace host {

ResponseHeadParser::State ResponseHeadParser::Feed(std::string_view) {
  return Fail("response parser not built yet");
}

ResponseHeadParser::State ResponseHeadParser::Fail(std::string why) {
  failure_ = std::move(why);
  return state_ = State::kFailed;
}

std::variant<GatewayResponse, HttpError> ReadGatewayResponse(
    const std::string&) {
  return HttpError{502, "response parser not built yet"};
}

}  // namespace host
