// The few descriptor calls the translation makes, on POSIX systems and on
// Windows, whose C runtime has no positioned reads or writes: there the
// descriptor's offset is moved first, which serves since a request's files
// are read and written by one thread.
#ifndef WEBCRAFT_HOST_FILE_IO_H_
#define WEBCRAFT_HOST_FILE_IO_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace host {

/// The directory argument that names files by their paths alone.
#ifdef _WIN32
inline constexpr int kCurrentDirectory = -100;
#else
inline constexpr int kCurrentDirectory = AT_FDCWD;
#endif

/// One read of at most `size` bytes: the count, 0 at the end, -1 on error.
inline long ReadSome(int fd, void* into, std::size_t size) {
#ifdef _WIN32
  return _read(fd, into, static_cast<unsigned>(size));
#else
  return static_cast<long>(read(fd, into, size));
#endif
}

/// One write of at most `size` bytes: the count, -1 on error.
inline long WriteSome(int fd, const void* bytes, std::size_t size) {
#ifdef _WIN32
  return _write(fd, bytes, static_cast<unsigned>(size));
#else
  return static_cast<long>(write(fd, bytes, size));
#endif
}

/// ReadSome and WriteSome at `offset` from the file's start.
#ifdef _WIN32
inline bool SeekTo(int fd, uint64_t offset) {
  return _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) >= 0;
}
inline long ReadSomeAt(int fd, void* into, std::size_t size, uint64_t offset) {
  return SeekTo(fd, offset) ? ReadSome(fd, into, size) : -1;
}
inline long WriteSomeAt(int fd, const void* bytes, std::size_t size, uint64_t offset) {
  return SeekTo(fd, offset) ? WriteSome(fd, bytes, size) : -1;
}
#else
inline bool SeekTo(int fd, uint64_t offset) {
  return lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}
inline long ReadSomeAt(int fd, void* into, std::size_t size, uint64_t offset) {
  return static_cast<long>(pread(fd, into, size, static_cast<off_t>(offset)));
}
inline long WriteSomeAt(int fd, const void* bytes, std::size_t size, uint64_t offset) {
  return static_cast<long>(pwrite(fd, bytes, size, static_cast<off_t>(offset)));
}
#endif

/// Cuts the file open as `fd` to `size` bytes; false when it cannot.
inline bool TruncateFile(int fd, uint64_t size) {
#ifdef _WIN32
  return _chsize_s(fd, static_cast<__int64>(size)) == 0;
#else
  return ftruncate(fd, static_cast<off_t>(size)) == 0;
#endif
}

/// Closes `fd`; false when the system reports an error.
inline bool CloseFile(int fd) {
#ifdef _WIN32
  return _close(fd) == 0;
#else
  return close(fd) == 0;
#endif
}

}  // namespace host

#endif  // WEBCRAFT_HOST_FILE_IO_H_
