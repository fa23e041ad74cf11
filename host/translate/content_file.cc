#include "host/translate/content_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "host/translate/file_io.h"

namespace host {
namespace {

// Writes `bytes` at `offset`; answers how many were written, all of them
// unless the file could take no more.
std::size_t WriteAt(int fd, uint64_t offset, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const long n = WriteSomeAt(fd, bytes.data() + done, bytes.size() - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Reads exactly `length` bytes at `offset` into `into`.
bool ReadExactly(int fd, uint64_t offset, std::size_t length, char* into) {
  std::size_t have = 0;
  while (have < length) {
    const long n = ReadSomeAt(fd, into + have, length - have, offset + have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    have += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<ContentFile> ContentFile::Create(const std::string& directory) {
  std::string path = directory + "/" + kFileName;
  const int fd = CreateRequestFile(kCurrentDirectory, path.c_str());
  if (fd < 0) return std::nullopt;
  return ContentFile(fd, std::move(path));
}

ContentFile::ContentFile(ContentFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), size_(other.size_) {
  other.fd_ = -1;
}

ContentFile::~ContentFile() {
  if (fd_ >= 0) CloseFile(fd_);
}

void ContentFile::Discard() {
  if (fd_ >= 0 && size_ > 0) TruncateFile(fd_, 0);
  if (fd_ >= 0) CloseFile(fd_);
  fd_ = -1;
  size_ = 0;
}

bool ContentFile::Append(std::string_view bytes) {
  const std::size_t written = WriteAt(fd_, size_, bytes);
  size_ += written;
  return written == bytes.size();
}

bool ContentFile::ReadAt(uint64_t offset, std::size_t length, std::string& out) const {
  // Testing the offset first keeps the subtraction from wrapping. With size 10, offset 8 and
  // length 5, 5 > 2 is refused; adding offset and length instead could overflow.
  if (offset > size_ || length > size_ - offset) return false;
  out.resize(length);
  return ReadExactly(fd_, offset, length, out.data());
}

bool ContentFile::ReadInPieces(const std::function<bool(std::string_view)>& take) const {
  if (size_ == 0) return true;
  // Each piece is read in before it is handed over: nothing to zero first.
  const auto piece_bytes = static_cast<std::size_t>(std::min<uint64_t>(kPieceBytes, size_));
  const std::unique_ptr<char[]> piece(new char[piece_bytes]);
  for (uint64_t offset = 0; offset < size_;) {
    const std::size_t length =
        static_cast<std::size_t>(std::min<uint64_t>(kPieceBytes, size_ - offset));
    if (!ReadExactly(fd_, offset, length, piece.get())) return false;
    if (!take(std::string_view(piece.get(), length))) return true;
    offset += length;
  }
  return true;
}

#ifdef _WIN32
// Windows has neither modes to set nor links to refuse; only paths are named.
int CreateRequestFile(int, const char* name) {
  return _open(name, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
#else
int CreateRequestFile(int dir_fd, const char* name) {
  constexpr mode_t kMode = 0644;
  const int fd = openat(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kMode);
  if (fd >= 0 && fchmod(fd, kMode) != 0) {
    const int error = errno;
    close(fd);
    unlinkat(dir_fd, name, 0);
    errno = error;
    return -1;
  }
  return fd;
}
#endif

bool WriteNewFile(const std::string& path, std::string_view bytes) {
  const int fd = CreateRequestFile(kCurrentDirectory, path.c_str());
  if (fd < 0) return false;
  const bool written = WriteEmptyFile(fd, bytes);
  return CloseFile(fd) && written;
}

bool WriteEmptyFile(int fd, std::string_view bytes) {
  return WriteAt(fd, 0, bytes) == bytes.size();
}

}  // namespace host
