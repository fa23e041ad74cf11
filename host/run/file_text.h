// The small text files the system keeps for a process to read (/proc,
// /etc/passwd), read whole with a few system calls and no stream.
#ifndef WEBCRAFT_HOST_FILE_TEXT_H_
#define WEBCRAFT_HOST_FILE_TEXT_H_

#include <optional>
#include <string>

namespace host {

/// The whole of the file at `path`, or nothing when it cannot be opened or
/// read to its end.
std::optional<std::string> ReadFileText(const char* path);

}  // namespace host

#endif  // WEBCRAFT_HOST_FILE_TEXT_H_
