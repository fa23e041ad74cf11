// Each decoded pair must be the decoding of the raw text it points at, and a
// decoding limited in pairs must be the start of the whole one.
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
  const std::vector<host::FormField> limited =
      host::DecodeUrlEncodedForm(body, limit);
  if (limited.size() != std::min(fields.size(), limit + 1)) abort();
  for (std::size_t i = 0; i < limited.size(); ++i) {
    if (limited[i].name != fields[i].name ||
        limited[i].value != fields[i].value ||
        limited[i].rawOffset != fields[i].rawOffset ||
        limited[i].rawLength != fields[i].rawLength) {
      abort();
    }
  }
  for (const host::FormField& field : fields) {
    if (field.rawOffset < previousEnd ||
        field.rawOffset + field.rawLength > body.size()) {
      abort();
    }
    std::string_view raw = body.substr(field.rawOffset, field.rawLength);
    if (raw.find('&') != std::string_view::npos) abort();
    if (host::DecodeUrlComponent(raw) != field.value) abort();
    previousEnd = field.rawOffset + field.rawLength;
  }
  return 0;
}
