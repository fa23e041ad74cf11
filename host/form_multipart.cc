#include "host/form_multipart.h"

#include <cstring>

#include "host/form_header_params.h"
#include "host/http_exchange.h"

namespace host {

namespace {

using PartsOrError = std::variant<std::vector<MultipartPart>, std::string>;

// memmem is a two-way search in glibc: linear in the haystack whatever the
// needle, which keeps the whole parse linear in the body.
std::size_t FindFrom(std::string_view body, std::string_view needle,
                     std::size_t from) {
  if (from > body.size()) return std::string_view::npos;
  const void* hit = memmem(body.data() + from, body.size() - from,
                           needle.data(), needle.size());
  if (hit == nullptr) return std::string_view::npos;
  return static_cast<const char*>(hit) - body.data();
}

// True when a delimiter ending just before `pos` is a whole delimiter line:
// the closing "--", or optional padding and CR LF. Anything else is content
// that merely starts like one.
bool EndsDelimiterLine(std::string_view body, std::size_t pos) {
  if (body.substr(pos, 2) == "--") return true;
  while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
  return body.substr(pos, 2) == "\r\n";
}

// The first whole delimiter line at or after `from`; returns where its
// "\r\n--boundary" starts.
std::size_t FindDelimiter(std::string_view body, std::string_view delimiter,
                          std::size_t from) {
  while (true) {
    std::size_t hit = FindFrom(body, delimiter, from);
    if (hit == std::string_view::npos) return hit;
    if (EndsDelimiterLine(body, hit + delimiter.size())) return hit;
    from = hit + 1;
  }
}

// Fills the part's name and file name from its Content-Disposition.
std::optional<std::string> TakeDisposition(std::string_view value,
                                           MultipartPart& part) {
  std::optional<HeaderParams> parsed = ParseHeaderParams(value);
  if (!parsed) return "a part's Content-Disposition is malformed";
  if (!EqualsIgnoringCase(parsed->value, "form-data")) {
    return "a part's Content-Disposition is not form-data";
  }
  std::optional<std::string> name = parsed->Find("name");
  if (!name) return "a part's Content-Disposition gives no field name";
  part.name = std::move(*name);
  if (std::optional<std::string> file = parsed->Find("filename")) {
    part.hasFilename = true;
    part.filename = std::move(*file);
  }
  return std::nullopt;
}

// Reads the header lines of one part, [begin, end) ending just before the
// empty line.
std::optional<std::string> TakePartHeaders(std::string_view block,
                                           MultipartPart& part) {
  bool sawDisposition = false;
  std::size_t pos = 0;
  while (pos < block.size()) {
    std::size_t lineEnd = block.find("\r\n", pos);
    if (lineEnd == std::string_view::npos) lineEnd = block.size();
    std::string_view line = block.substr(pos, lineEnd - pos);
    pos = lineEnd + 2;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return "a part header has no colon";
    std::string_view name = TrimWhiteSpace(line.substr(0, colon));
    std::string_view value = TrimWhiteSpace(line.substr(colon + 1));
    if (EqualsIgnoringCase(name, "Content-Disposition") && !sawDisposition) {
      sawDisposition = true;
      if (auto problem = TakeDisposition(value, part)) return problem;
    } else if (EqualsIgnoringCase(name, "Content-Type")) {
      part.contentType = value;
    }
  }
  if (!sawDisposition) return "a part has no Content-Disposition";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> MultipartBoundary(std::string_view contentType) {
  std::optional<HeaderParams> parsed = ParseHeaderParams(contentType);
  if (!parsed) return std::nullopt;
  std::optional<std::string> boundary = parsed->Find("boundary");
  if (!boundary || boundary->empty() || boundary->size() > 70) {
    return std::nullopt;
  }
  for (unsigned char c : *boundary) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  return boundary;
}

PartsOrError ParseMultipartForm(std::string_view body,
                                std::string_view boundary) {
  // Every delimiter but a first one at the very start follows a CR LF,
  // which belongs to the delimiter and not to the part before it.
  const std::string delimiter = "\r\n--" + std::string(boundary);
  std::size_t pos;
  if (body.substr(0, delimiter.size() - 2) == delimiter.substr(2) &&
      EndsDelimiterLine(body, delimiter.size() - 2)) {
    pos = delimiter.size() - 2;
  } else {
    pos = FindDelimiter(body, delimiter, 0);
    if (pos == std::string_view::npos) {
      return std::string("the multipart body has no opening boundary");
    }
    pos += delimiter.size();
  }
  std::vector<MultipartPart> parts;
  while (true) {
    // Just past a delimiter: "--" closes the body, else padding and CR LF.
    if (body.substr(pos, 2) == "--") return parts;
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (body.substr(pos, 2) != "\r\n") {
      return std::string("a multipart boundary line is malformed");
    }
    pos += 2;
    // The search window is bounded, so a missing empty line costs no more
    // than the largest header block we accept.
    std::size_t headersEnd = FindFrom(
        body.substr(0, pos + kMaxPartHeaderBytes + 2), "\r\n\r\n", pos - 2);
    if (headersEnd == std::string_view::npos) {
      return std::string("a part's header block is unended or too large");
    }
    MultipartPart part;
    std::string_view block =
        headersEnd + 2 > pos ? body.substr(pos, headersEnd - pos) : "";
    if (auto problem = TakePartHeaders(block, part)) return *problem;
    part.offset = headersEnd + 4;
    std::size_t next = FindDelimiter(body, delimiter, part.offset);
    if (next == std::string_view::npos) {
      return std::string("the multipart body ends before its closing boundary");
    }
    part.length = next - part.offset;
    parts.push_back(std::move(part));
    pos = next + delimiter.size();
  }
}

}  // namespace host
