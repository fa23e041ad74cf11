// Input: the boundary (no CR, as a Content-Type yields none), a newline,
// then the body. The parser must find what a plain reading of the whole
// body by the multipart grammar finds; feeding the body in pieces must find
// exactly what one feed finds, and a parse limited in parts must find the
// start of what an unlimited one finds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "host/translate/form_multipart.h"
#include "host/translate/form_multipart_headers.h"

namespace {

using Parts = std::vector<host::MultipartPart>;
using Parsed = std::variant<Parts, std::string>;

bool SameParts(const Parts& a, const Parts& b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (a[i].offset != b[i].offset || a[i].length != b[i].length || a[i].name != b[i].name) {
      return false;
    }
  }
  return true;
}

// The whole body at hand, searched with find: a delimiter line is "--" and
// the boundary at the body's start or after a CR LF, then "--" for the last
// one, padding, and CR LF, which the last one may leave out at the end.
class ReferenceReading {
 public:
  ReferenceReading(std::string_view body, std::string_view boundary)
      : body_(body), dashBoundary_("--" + std::string(boundary)) {}

  // The parts, or no value for a body the grammar refuses.
  std::optional<Parts> Read() {
    Parts parts;
    bool closing = false;
    std::size_t next = 0;
    std::size_t at = DelimiterLineFrom(
        body_.substr(0, dashBoundary_.size()) == dashBoundary_ ? 0 : NextDelimiter(0), closing,
        next);
    if (at == std::string_view::npos) return std::nullopt;
    while (!closing) {
      host::MultipartPart part;
      std::size_t end = body_.substr(next, 2) == "\r\n" ? next : body_.find("\r\n\r\n", next);
      if (end == std::string_view::npos || end + 4 - next > host::kMaxPartHeaderBytes + 4 ||
          host::TakePartHeaders(body_.substr(next, end - next), part)) {
        return std::nullopt;
      }
      part.offset = end + (end == next ? 2 : 4);
      at = DelimiterLineFrom(NextDelimiter(part.offset), closing, next);
      if (at == std::string_view::npos) return std::nullopt;
      part.length = at - part.offset;
      parts.push_back(std::move(part));
    }
    return parts;
  }

 private:
  // Where the next CR LF and boundary from `from` begins.
  std::size_t NextDelimiter(std::size_t from) const {
    return body_.find("\r\n" + dashBoundary_, from);
  }

  // The first delimiter line from the boundary found at `at` on; `closing`
  // says whether it is the last, `next` where the line after it begins.
  std::size_t DelimiterLineFrom(std::size_t at, bool& closing, std::size_t& next) const {
    while (at != std::string_view::npos && !IsDelimiterLine(at, closing, next)) {
      at = NextDelimiter(at + 1);
    }
    return at;
  }

  bool IsDelimiterLine(std::size_t at, bool& closing, std::size_t& next) const {
    std::size_t i = at + (body_.substr(at, 2) == "\r\n" ? 2 : 0);
    i += dashBoundary_.size();
    closing = body_.substr(i, 2) == "--";
    if (closing) i += 2;
    while (i < body_.size() && (body_[i] == ' ' || body_[i] == '\t')) ++i;
    next = i + 2;
    return body_.substr(i, 2) == "\r\n" || (closing && i == body_.size());
  }

  std::string_view body_;
  std::string dashBoundary_;
};

void CheckAgreesWithReference(std::string_view body, std::string_view boundary,
                              const Parsed& parsed) {
  std::optional<Parts> reference = ReferenceReading(body, boundary).Read();
  const Parts* parts = std::get_if<Parts>(&parsed);
  if (reference.has_value() != (parts != nullptr)) abort();
  if (parts == nullptr) return;
  if (parts->size() != reference->size() || !SameParts(*parts, *reference, parts->size())) {
    abort();
  }
}

void CheckPiecesAgree(std::string_view body, std::string_view boundary, const Parsed& whole) {
  host::MultipartParser parser(boundary);
  std::size_t piece = (body.size() * 7 + boundary.size()) % 13 + 1;
  bool ok = true;
  for (std::size_t at = 0; ok && at < body.size(); at += piece) {
    ok = parser.Feed(body.substr(at, piece));
  }
  ok = ok && parser.Finish();
  const Parts* parts = std::get_if<Parts>(&whole);
  if (ok != (parts != nullptr)) abort();
  if (!ok) return;
  if (parser.Parts().size() != parts->size() || !SameParts(parser.Parts(), *parts, parts->size())) {
    abort();
  }
}

// Stopping after the part past the limit may leave a malformed rest unread,
// so only a whole parse that succeeds says what the limited one must find.
void CheckLimitAgrees(std::string_view body, std::string_view boundary, const Parsed& whole) {
  const std::size_t limit = body.size() % 5;
  Parsed limited = host::ParseMultipartForm(body, boundary, limit);
  const Parts* some = std::get_if<Parts>(&limited);
  const Parts* all = std::get_if<Parts>(&whole);
  if (all == nullptr) {
    if (some != nullptr && some->size() != limit + 1) abort();
    return;
  }
  if (some == nullptr || some->size() != std::min(all->size(), limit + 1) ||
      !SameParts(*some, *all, some->size())) {
    abort();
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
  if (boundary.find('\r') != std::string_view::npos) return 0;
  std::string_view body = input.substr(newline + 1);
  Parsed result = host::ParseMultipartForm(body, boundary);
  if (auto* failure = std::get_if<std::string>(&result)) {
    if (failure->empty()) abort();
  }
  CheckAgreesWithReference(body, boundary, result);
  CheckPiecesAgree(body, boundary, result);
  CheckLimitAgrees(body, boundary, result);
  return 0;
}
