#include "host/translate/form_multipart_headers.h"

#include "host/translate/form_header_params.h"
#include "host/translate/http_exchange.h"

namespace host {

namespace {

// Fills the part's name and file name from its Content-Disposition.
std::optional<std::string> TakeDisposition(std::string_view value, MultipartPart& part) {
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

// A line that begins with white space continues the one before it
// (obsolete folding, RFC 7230 section 3.2.4), which no browser sends. It is
// looked for before any line is read: read one by one, the first half of a
// folded Content-Disposition would be judged alone.
bool IsFolded(std::string_view block) {
  if (!block.empty() && (block[0] == ' ' || block[0] == '\t')) return true;
  return block.find("\r\n ") != std::string_view::npos ||
         block.find("\r\n\t") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> TakePartHeaders(std::string_view block, MultipartPart& part) {
  if (IsFolded(block)) {
    return "a part has a folded header line; folded header lines are refused";
  }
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

}  // namespace host
