// A parser of multipart/form-data bodies of our own: one pass over the body,
// each part's value given by its place in the body rather than copied.
#ifndef WEBCRAFT_HOST_FORM_MULTIPART_H_
#define WEBCRAFT_HOST_FORM_MULTIPART_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace host {

/// Longest header block of one part; a larger one is refused.
inline constexpr std::size_t kMaxPartHeaderBytes = 8 * 1024;

/// One part of the body, in body order. Its value is the `length` bytes at
/// `offset` in the body.
struct MultipartPart {
  std::string name;  ///< the name parameter of Content-Disposition
  bool hasFilename = false;
  std::string filename;     ///< the filename parameter, when hasFilename
  std::string contentType;  ///< the part's Content-Type, empty if none
  std::size_t offset = 0;
  std::size_t length = 0;
};

/// The boundary parameter of a multipart Content-Type value, unquoted; no
/// value when there is none or it is empty, over 70 bytes or holds a
/// control character.
std::optional<std::string> MultipartBoundary(std::string_view contentType);

/// The parts of `body`, or a one-line description of why it is malformed:
/// no opening or closing delimiter, a part without a form-data
/// Content-Disposition naming it, an unended or oversized part header.
/// Preamble and epilogue are ignored. Linear in the size of the body.
std::variant<std::vector<MultipartPart>, std::string> ParseMultipartForm(
    std::string_view body, std::string_view boundary);

}  // namespace host

#endif  // WEBCRAFT_HOST_FORM_MULTIPART_H_
