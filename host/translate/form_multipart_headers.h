// The header block of one multipart part: its field name, file name and
// content type.
#ifndef WEBCRAFT_HOST_FORM_MULTIPART_HEADERS_H_
#define WEBCRAFT_HOST_FORM_MULTIPART_HEADERS_H_

#include <optional>
#include <string>
#include <string_view>

#include "host/translate/form_multipart.h"

namespace host {

/// Fills `part` from `block`, the header lines of a part joined by CR LF
/// without the empty line that ends them. Returns why the block is refused:
/// a folded line, a line without a colon, no Content-Disposition, or one
/// that is not form-data or gives no name.
std::optional<std::string> TakePartHeaders(std::string_view block, MultipartPart& part);

}  // namespace host

#endif  // WEBCRAFT_HOST_FORM_MULTIPART_HEADERS_H_
