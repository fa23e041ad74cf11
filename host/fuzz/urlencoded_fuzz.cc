// Each decoded pair must be the decoding of the raw text it points at, a
// decoding limited in pairs must be the start of the whole one, and one fed
// in pieces, keeping only short values, must agree with it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "host/translate/form_urlencoded.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  uint64_t previousEnd = 0;
  const std::vector<host::FormField> fields = host::DecodeUrlEncodedForm(body);
  const std::size_t limit = size % 5;
  const std::vector<host::FormField> limited = host::DecodeUrlEncodedForm(body, limit);
  if (limited.size() != std::min(fields.size(), limit + 1)) abort();
  for (std::size_t i = 0; i < limited.size(); ++i) {
    if (limited[i].name != fields[i].name || limited[i].value != fields[i].value ||
        limited[i].rawOffset != fields[i].rawOffset ||
        limited[i].rawLength != fields[i].rawLength) {
      abort();
    }
  }
  const std::size_t piece = 1 + size % 7;
  const std::size_t kept = size % 11;
  host::UrlEncodedDecoder pieces({SIZE_MAX, kept, kept});
  for (std::size_t at = 0; at < size; at += piece) pieces.Feed(body.substr(at, piece));
  pieces.Finish();
  if (pieces.Fields().size() != fields.size()) abort();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const host::FormField& whole = fields[i];
    const host::FormField& cut = pieces.Fields()[i];
    const bool keptValue = whole.value.size() <= kept;
    if (cut.name != whole.name.substr(0, kept + 1) || cut.valueLength != whole.value.size() ||
        cut.leftInBody == keptValue || cut.value != (keptValue ? whole.value : "") ||
        cut.rawOffset != whole.rawOffset || cut.rawLength != whole.rawLength) {
      abort();
    }
  }
  for (const host::FormField& field : fields) {
    if (field.rawOffset < previousEnd || field.rawOffset + field.rawLength > body.size()) {
      abort();
    }
    std::string_view raw = body.substr(field.rawOffset, field.rawLength);
    if (raw.find('&') != std::string_view::npos) abort();
    if (host::DecodeUrlComponent(raw) != field.value) abort();
    previousEnd = field.rawOffset + field.rawLength;
  }
  return 0;
}
