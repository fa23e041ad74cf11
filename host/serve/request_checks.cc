#include "host/serve/request_checks.h"

namespace host {
namespace {

bool IsPlainDecimal(std::string_view text, uint64_t& value) {
  // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits; a twentieth could
  // overflow. Signs, spaces and lists such as "5, 5" fail the digit test below.
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return c != '\0' &&
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::optional<HttpError> CheckHeaderLines(const std::vector<HttpHeader>& headers) {
  for (const HttpHeader& header : headers) {
    if (header.name.empty()) return HttpError{400, "A header line has no name."};
    for (char c : header.name) {
      if (!IsTokenChar(static_cast<unsigned char>(c)))
        return HttpError{400, "A header name is malformed."};
    }
    for (char c : header.value) {
      // As a signed char, a byte from 0x80 up would be negative and count as a control character;
      // unsigned, it passes.
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && byte != '\t') || byte == 0x7f)
        return HttpError{400, "A header value holds a control character."};
    }
  }
  return std::nullopt;
}

std::optional<HttpError> CheckHeadLimits(std::string_view target,
                                         const std::vector<HttpHeader>& headers,
                                         std::size_t max_target, std::size_t max_bytes,
                                         std::size_t max_count) {
  if (target.size() > max_target) return HttpError{414, "The request target is too long."};
  if (headers.size() > max_count) return HttpError{431, "The request has too many header lines."};
  std::size_t bytes = 0;
  // The 4 stands for the ": " and the CR LF of each line: "Host: a" counts 4 + 1 + 4 = 9.
  for (const HttpHeader& header : headers) bytes += header.name.size() + header.value.size() + 4;
  if (bytes > max_bytes) return HttpError{431, "The request's header lines are too large."};
  return std::nullopt;
}

std::optional<HttpError> CheckHost(const std::vector<HttpHeader>& headers) {
  int hosts = 0;
  // Adds 1 for each match; a request without Host passes this check.
  for (const HttpHeader& header : headers) hosts += EqualsIgnoringCase(header.name, "Host");
  if (hosts > 1) return HttpError{400, "The request has more than one Host."};
  return std::nullopt;
}

std::optional<HttpError> CheckFraming(const std::vector<HttpHeader>& headers, uint64_t max_body) {
  int lengths = 0;
  int codings = 0;
  uint64_t length = 0;
  bool chunked_only = true;
  for (const HttpHeader& header : headers) {
    if (EqualsIgnoringCase(header.name, "Content-Length")) {
      ++lengths;
      if (!IsPlainDecimal(header.value, length))
        return HttpError{400, "The Content-Length is not a number."};
    } else if (EqualsIgnoringCase(header.name, "Transfer-Encoding")) {
      ++codings;
      // The whole value must be "chunked", so "gzip, chunked" ends in the 501 below.
      chunked_only = chunked_only && EqualsIgnoringCase(header.value, "chunked");
    }
  }
  if (lengths > 1) return HttpError{400, "The request has more than one Content-Length."};
  // Tested before the coding itself, so a Content-Length beside "gzip" gives 400, not 501.
  if (lengths && codings)
    return HttpError{400, "The request has both a Content-Length and a Transfer-Encoding."};
  if (codings > 1 || !chunked_only)
    return HttpError{501, "Only the chunked transfer coding is supported."};
  // A length equal to max_body passes. A chunked body states no length, so this limit does not
  // cover it.
  if (lengths && length > max_body) return HttpError{413, "The request body is too large."};
  return std::nullopt;
}

}  // namespace host
