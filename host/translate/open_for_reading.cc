#include "host/translate/open_for_reading.h"

#include <fcntl.h>

#include <cerrno>

#include "host/translate/file_io.h"

namespace host {

#ifdef _WIN32
// Windows has no links in the way and no FIFOs to wait on.
int OpenForReading(int, const char* path, struct stat& info) {
  int fd = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return -1;
  if (fstat(fd, &info) != 0) {
    int saved = errno;
    CloseFile(fd);
    errno = saved;
    return -1;
  }
  return fd;
}
#else
namespace {

bool ClearNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

int OpenForReading(int dir, const char* path, struct stat& info) {
  int fd = openat(dir, path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (fstat(fd, &info) != 0 || (!S_ISREG(info.st_mode) && !ClearNonBlocking(fd))) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}
#endif

}  // namespace host
