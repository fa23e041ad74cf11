// Opening a file someone else may have put in place, for reading.
#ifndef WEBCRAFT_HOST_OPEN_FOR_READING_H_
#define WEBCRAFT_HOST_OPEN_FOR_READING_H_

#include <sys/stat.h>

namespace host {

/// Opens `path` (relative to the directory `dir`, or AT_FDCWD) for reading,
/// never following a symbolic link in its last component, and fills `info`
/// from the descriptor. The open itself never waits: a FIFO put where a
/// file was expected would otherwise hold the thread until something opens
/// its other end. The descriptor is left blocking, as a plain open gives it,
/// except that a regular file keeps O_NONBLOCK, which means nothing to one
/// (and clearing it would cost two system calls per request); the caller
/// still checks `info` for the kind of file it wants. -1 with errno set when
/// it cannot be opened.
int OpenForReading(int dir, const char* path, struct stat& info);

}  // namespace host

#endif  // WEBCRAFT_HOST_OPEN_FOR_READING_H_
