/*
 * Reads in blocks until read returns 0, so no file size is needed beforehand, which suits /proc
 * files that report 0.
 */
#include "host/run/file_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace host {

std::optional<std::string> ReadFileText(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char block[8192];
  for (ssize_t n; (n = read(fd, block, sizeof block)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    // Text gathered so far is dropped, never returned as if complete.
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    text.append(block, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

}  // namespace host
