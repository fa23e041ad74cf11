// Form fields as decoded from a request body, before they are named and
// placed in the profile.
#ifndef WEBCRAFT_HOST_FORM_FIELDS_H_
#define WEBCRAFT_HOST_FORM_FIELDS_H_

#include <cstdint>
#include <string>

namespace host {

/// One field in body order. `value` holds the decoded bytes; `rawOffset`
/// and `rawLength` give where the value stands in the body as sent (for a
/// multipart part its bytes exactly, for an urlencoded pair its encoded
/// text), so a value too large for a file of its own can be named by place.
struct FormField {
  std::string name;
  std::string value;
  uint64_t rawOffset = 0;
  uint64_t rawLength = 0;
  /// Set for a value too large for a value file whose bytes are left in
  /// the body rather than copied; `value` is then empty.
  bool leftInBody = false;
};

}  // namespace host

#endif  // WEBCRAFT_HOST_FORM_FIELDS_H_
