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
/// text), so a value too large for a file of its own can be named by place,
/// and one not kept in memory read back from there.
struct FormField {
  std::string name;
  std::string value;
  uint64_t rawOffset = 0;
  uint64_t rawLength = 0;
  /// Bytes in the decoded value, whether it is kept or not.
  uint64_t valueLength = 0;
  /// Set when the value was not kept: `value` is then empty, and its bytes
  /// are left in the body, to be read from there if they are needed.
  bool leftInBody = false;
  /// The raw bytes are urlencoded text that decodes to the value.
  bool urlEncoded = false;
};

}  // namespace host

#endif  // WEBCRAFT_HOST_FORM_FIELDS_H_
