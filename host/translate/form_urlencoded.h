// Decoding of application/x-www-form-urlencoded bodies.
#ifndef WEBCRAFT_HOST_FORM_URLENCODED_H_
#define WEBCRAFT_HOST_FORM_URLENCODED_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/translate/form_fields.h"

namespace host {

/// The value of a hex digit of either case, -1 for any other character.
int HexDigitValue(char c);

/// Decodes "+" to space and "%XX" to its byte; a "%" not followed by two
/// hex digits stays as it is, the way browsers read such text.
std::string DecodeUrlComponent(std::string_view text);

/// Decodes a body fed in pieces of any size, in one pass, into its pairs in
/// order: split at "&", name and value at the first "="; a pair without "="
/// has the empty value and empty pieces are skipped. Never fails. Linear in
/// the body, and its memory bounded by the limits whatever the body.
class UrlEncodedDecoder {
 public:
  struct Limits {
    /// Decoding stops at pair `maxFields` + 1, so a caller that refuses
    /// more learns it without decoding the rest of a body of tiny pairs.
    std::size_t maxFields = SIZE_MAX;
    /// A longer value is not kept: the field is left in the body.
    std::size_t maxKeptValue = SIZE_MAX;
    /// A longer name is kept only to its first `maxKeptName` + 1 bytes,
    /// enough for a caller to refuse it as too long.
    std::size_t maxKeptName = SIZE_MAX;
  };

  explicit UrlEncodedDecoder(Limits limits);

  /// Takes the next bytes of the body; false once decoding has stopped.
  bool Feed(std::string_view bytes);
  /// Ends the body, completing its last pair.
  void Finish();
  /// The pairs completed so far, for the caller to take.
  std::vector<FormField>& Fields() { return fields_; }

 private:
  void Take(char c);
  void Emit(char c);
  void FlushEscape();
  void EndPair();
  bool Stopped() const { return fields_.size() > limits_.maxFields; }

  Limits limits_;
  uint64_t fed_ = 0;        ///< body offset of the next byte
  uint64_t pairStart_ = 0;  ///< body offset of the current pair
  bool inValue_ = false;
  bool inEscape_ = false;           ///< after a "%" not yet decoded
  std::optional<char> escapeHigh_;  ///< the hex digit after it, if come
  FormField field_;
  std::vector<FormField> fields_;
};

/// The pairs of a whole `body`, every value kept; at most `maxFields` + 1,
/// as UrlEncodedDecoder stops.
std::vector<FormField> DecodeUrlEncodedForm(std::string_view body,
                                            std::size_t maxFields = SIZE_MAX);

}  // namespace host

#endif  // WEBCRAFT_HOST_FORM_URLENCODED_H_
