// Each decoded pair must be the decoding of the raw text it points at.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/translate/form_urlencoded.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  uint64_t previousEnd = 0;
  for (const host::FormField& field : host::DecodeUrlEncodedForm(body)) {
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
