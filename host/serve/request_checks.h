// Refusals decided from a request's head alone, before its body is read:
// the size limits, and any framing that two HTTP parsers could read two ways
// (the ground of request smuggling), which is refused rather than guessed at.
#ifndef WEBCRAFT_HOST_REQUEST_CHECKS_H_
#define WEBCRAFT_HOST_REQUEST_CHECKS_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "host/translate/http_exchange.h"

namespace host {

/// 414 for a target longer than `max_target`; 431 for more than `max_count`
/// header lines or more than `max_bytes` in them (names, values and the
/// ": " and CR LF of each line).
std::optional<HttpError> CheckHeadLimits(std::string_view target,
                                         const std::vector<HttpHeader>& headers,
                                         std::size_t max_target, std::size_t max_bytes,
                                         std::size_t max_count);

/// 400 for a header name that is not a token, or a value holding a control
/// character other than a tab (a NUL, a CR or LF that a proxy passed on): a
/// line that two parsers could split or end in different places.
std::optional<HttpError> CheckHeaderLines(const std::vector<HttpHeader>& headers);

/// 400 for more than one Host line (RFC 9112 section 3.2): two parsers may
/// take different ones. The library itself refuses an HTTP/1.1 request
/// without one.
std::optional<HttpError> CheckHost(const std::vector<HttpHeader>& headers);

/// 400 for a Content-Length that is repeated, not a plain decimal number, or
/// sent beside Transfer-Encoding; 501 for a transfer coding other than
/// "chunked" alone; 413 for a stated length over `max_body`.
std::optional<HttpError> CheckFraming(const std::vector<HttpHeader>& headers, uint64_t max_body);

}  // namespace host

#endif  // WEBCRAFT_HOST_REQUEST_CHECKS_H_
