// Decoding of application/x-www-form-urlencoded bodies.
#ifndef WEBCRAFT_HOST_FORM_URLENCODED_H_
#define WEBCRAFT_HOST_FORM_URLENCODED_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/translate/form_fields.h"

namespace host {

/// Decodes "+" to space and "%XX" to its byte; a "%" not followed by two
/// hex digits stays as it is, the way browsers read such text.
std::string DecodeUrlComponent(std::string_view text);

/// The pairs of `body` in order: split at "&", name and value at the first
/// "="; a pair without "=" has the empty value and empty pieces are
/// skipped. Never fails. Linear in the body. Decoding stops at pair
/// `maxFields` + 1, so a caller that refuses more than `maxFields` learns
/// it without decoding (or holding) the rest of a body of tiny pairs.
std::vector<FormField> DecodeUrlEncodedForm(
    std::string_view body, std::size_t maxFields = SIZE_MAX);

}  // namespace host

#endif  // WEBCRAFT_HOST_FORM_URLENCODED_H_
