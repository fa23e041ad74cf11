// The document root: plain files answered for GET and HEAD, looked up
// without ever leaving the root, whatever the path says.
#ifndef WEBCRAFT_HOST_STATIC_FILES_H_
#define WEBCRAFT_HOST_STATIC_FILES_H_

#include <string>
#include <string_view>

#include "host/gateway/reply.h"

namespace host {

/// The reply for `decoded_path` under `root`: the file (a directory gives its
/// index.htm or index.html), 404 when there is none or the path would leave
/// the root, 405 for a method other than GET and HEAD.
Reply ServeDocument(const std::string& root, std::string_view method,
                    std::string_view decoded_path);

/// The media type for a file name, by its extension.
std::string_view ContentTypeFor(std::string_view file_name);

}  // namespace host

#endif  // WEBCRAFT_HOST_STATIC_FILES_H_
