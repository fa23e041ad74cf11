// The path of a request target as the routes see it.
#ifndef WEBCRAFT_HOST_TARGET_PATH_H_
#define WEBCRAFT_HOST_TARGET_PATH_H_

#include <string>
#include <string_view>

namespace host {

/// Percent-decodes the path part of a request target into `path`, and
/// takes what follows "?" as it is into `query`. Answers false for a
/// malformed escape or a NUL, encoded or not.
bool DecodeTargetPath(std::string_view target, std::string& path, std::string& query);

}  // namespace host

#endif  // WEBCRAFT_HOST_TARGET_PATH_H_
