// Input: the boundary, a newline, then the body. Parts must lie inside the
// body, in order, and each value must stop at a delimiter; feeding the body
// in pieces must find exactly what one feed finds, and a parse limited in
// parts must find the start of what an unlimited one finds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/translate/form_multipart.h"

namespace {

void CheckPiecesAgree(
    std::string_view body, std::string_view boundary,
    const std::variant<std::vector<host::MultipartPart>, std::string>& whole) {
  host::MultipartParser parser(boundary);
  std::size_t piece = (body.size() * 7 + boundary.size()) % 13 + 1;
  bool ok = true;
  for (std::size_t at = 0; ok && at < body.size(); at += piece) {
    ok = parser.Feed(body.substr(at, piece));
  }
  ok = ok && parser.Finish();
  if (ok != std::holds_alternative<std::vector<host::MultipartPart>>(whole)) {
    abort();
  }
  if (!ok) return;
  const auto& parts = std::get<std::vector<host::MultipartPart>>(whole);
  if (parser.Parts().size() != parts.size()) abort();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parser.Parts()[i].offset != parts[i].offset ||
        parser.Parts()[i].length != parts[i].length ||
        parser.Parts()[i].name != parts[i].name) {
      abort();
    }
  }
}

using Parsed = std::variant<std::vector<host::MultipartPart>, std::string>;

// Stopping after the part past the limit may leave a malformed rest unread,
// so only a whole parse that succeeds says what the limited one must find.
void CheckLimitAgrees(std::string_view body, std::string_view boundary,
                      const Parsed& whole) {
  const std::size_t limit = body.size() % 5;
  Parsed limited = host::ParseMultipartForm(body, boundary, limit);
  auto* some = std::get_if<std::vector<host::MultipartPart>>(&limited);
  auto* all = std::get_if<std::vector<host::MultipartPart>>(&whole);
  if (all == nullptr) {
    if (some != nullptr && some->size() != limit + 1) abort();
    return;
  }
  if (some == nullptr || some->size() != std::min(all->size(), limit + 1)) {
    abort();
  }
  for (std::size_t i = 0; i < some->size(); ++i) {
    if ((*some)[i].offset != (*all)[i].offset ||
        (*some)[i].length != (*all)[i].length ||
        (*some)[i].name != (*all)[i].name) {
      abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos || newline == 0 || newline > 70) {
    return 0;
  }
  std::string_view boundary = input.substr(0, newline);
  std::string_view body = input.substr(newline + 1);
  auto result = host::ParseMultipartForm(body, boundary);
  CheckPiecesAgree(body, boundary, result);
  CheckLimitAgrees(body, boundary, result);
  auto* parts = std::get_if<std::vector<host::MultipartPart>>(&result);
  if (parts == nullptr) {
    if (std::get<std::string>(result).empty()) abort();
    return 0;
  }
  const std::string delimiter = "\r\n--" + std::string(boundary);
  std::size_t previousEnd = 0;
  for (const host::MultipartPart& part : *parts) {
    if (part.offset < previousEnd || part.offset + part.length > body.size()) {
      abort();
    }
    if (body.substr(part.offset + part.length, delimiter.size()) !=
        delimiter) {
      abort();
    }
    previousEnd = part.offset + part.length;
  }
  return 0;
}
