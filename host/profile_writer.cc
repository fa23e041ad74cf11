/*
 * Answers every request with a 500 error, reading none of its arguments and writing nothing.
 */
#include "host/profile_writer.h"

namespace host {

std::variant<GatewayFiles, HttpError> WriteGatewayRequest(
    const HttpRequest&, const GatewayTarget&, const GatewaySettings&,
    const std::string&) {
  return HttpError{500, "profile writer not built yet"};
}

}  // namespace host
