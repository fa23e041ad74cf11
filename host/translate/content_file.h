// A request's content file: its body exactly as received, written piece by
// piece as it arrives, so that no body is ever held whole in memory. The
// form is decoded from it afterwards, again in pieces.
#ifndef WEBCRAFT_HOST_CONTENT_FILE_H_
#define WEBCRAFT_HOST_CONTENT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace host {

class ContentFile {
 public:
  /// Largest piece ReadInPieces hands over.
  static constexpr std::size_t kPieceBytes = 64 * 1024;
  /// The file's name in its request's directory.
  static constexpr char kFileName[] = "content";

  /// Creates kFileName in `directory` anew (CreateRequestFile), empty.
  /// Nothing when it cannot be made (errno tells why).
  static std::optional<ContentFile> Create(const std::string& directory);
  /// Takes over `fd`, open for reading and writing on the empty file at
  /// `path`.
  static ContentFile Adopt(int fd, std::string path) { return ContentFile(fd, std::move(path)); }

  ContentFile(ContentFile&& other) noexcept;
  ContentFile& operator=(ContentFile&&) = delete;
  ContentFile(const ContentFile&) = delete;
  ~ContentFile();

  /// Appends `bytes`; false when not all of them could be written (a full
  /// disk), after which the file's size is what was written.
  bool Append(std::string_view bytes);

  /// The `length` bytes at `offset`; false when the file cannot give all.
  bool ReadAt(uint64_t offset, std::size_t length, std::string& out) const;
  /// Hands the whole file to `take` in order, in pieces of at most
  /// kPieceBytes, until `take` answers false. False on a read error or when
  /// the file is shorter than size().
  bool ReadInPieces(const std::function<bool(std::string_view piece)>& take) const;

  /// Empties the file and lets go of it, once nothing will read it again:
  /// the body's space is free at once, and the file goes with its
  /// directory (or serves the next request's body).
  void Discard();

  const std::string& path() const { return path_; }
  uint64_t size() const { return size_; }

 private:
  ContentFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
  uint64_t size_ = 0;
};

/// Creates `name` anew in the directory open as `dir_fd` (kCurrentDirectory
/// for a path, the only kind Windows takes), open for reading and writing (O_EXCL, O_NOFOLLOW,
/// O_CLOEXEC), with mode 0644 whatever the umask: a request's files are read by the user its
/// program runs as, and the request's private directory (mode 0700, that
/// user's while the program runs) keeps everyone else out. O_EXCL and
/// O_NOFOLLOW make a planted file or link a failure, not a target. Answers
/// the descriptor, or -1 (errno tells why).
int CreateRequestFile(int dir_fd, const char* name);

/// Creates `path` anew (CreateRequestFile) and writes all of `bytes`;
/// false on any failure.
bool WriteNewFile(const std::string& path, std::string_view bytes);

/// Writes all of `bytes` into the empty file open as `fd`; false on any
/// failure.
bool WriteEmptyFile(int fd, std::string_view bytes);

}  // namespace host

#endif  // WEBCRAFT_HOST_CONTENT_FILE_H_
