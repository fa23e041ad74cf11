// The private directory of one request: the profile, the content file, the
// value files and the program's output live there, out of sight of every
// other request, and go away with the request.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace host {

struct GatewayFiles;

/// Where a server keeps its request directories unless told: $TMPDIR when it
/// is set, since the user chose it; else the first memory-backed folder
/// (tmpfs) that the user may write in, of the user's runtime folder
/// ($XDG_RUNTIME_DIR, private to the user) and /dev/shm; else /tmp. A
/// request's files live for milliseconds, and a disk file system spends far
/// more on making, journalling and removing them than on the few bytes they
/// hold. A folder whose path holds a space is passed over.
std::string DefaultTempRoot();

/// The directory under `root` that the server keeps for itself:
/// "webcraft-serve-UID". The root may be shared (the system's temp directory),
/// so the server never changes, nor sweeps, anything in it but that.
std::string ServerTempDir(const std::string& root);

/// Makes sure ServerTempDir(root) exists as a directory of this user, mode
/// 0700 (or 0711, which lets programs run as another user reach their own
/// request directory but list nothing), and removes every request directory left in it by a server that did
/// not shut down cleanly. `root` is made when missing. A server directory of
/// another mode, another user, or that is a symbolic link is refused as it
/// is, never changed: it may not be ours. Answers an error text, or the empty
/// text on success. A root whose path holds a space is refused: the program's
/// command line is split at spaces, so the profile path may not contain one.
///
/// With `lock_fd`, the directory is first locked for this server (flock,
/// held by the descriptor stored there until it is closed), and one that
/// another running server holds is refused: its sweep would remove that
/// server's live request directories.
std::string PrepareTempRoot(const std::string& root, int* lock_fd = nullptr);

/// Answers true when `root` holds no request directory (nor anything else).
bool TempRootIsEmpty(const std::string& root);

/// Owns one request directory: made with mkdtemp (mode 0700) under the temp
/// root, removed with everything in it when the object goes, so that every
/// path out of a request (success, error, exception) cleans up. Destroy it
/// only after the program has been reaped.
class RequestDir {
 public:
  /// Answers nothing when the directory cannot be made (errno tells why).
  static std::optional<RequestDir> Create(const std::string& root);

  RequestDir(RequestDir&& other) noexcept;
  RequestDir& operator=(RequestDir&&) = delete;
  RequestDir(const RequestDir&) = delete;
  ~RequestDir();

  const std::string& path() const { return path_; }
  /// The directory, open for as long as the object lives: what is granted,
  /// confined to and removed is the directory that was made, looked up once.
  int fd() const { return fd_; }
  /// `name` inside the directory.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  /// Names a file at `path` directly inside the directory that the request
  /// put there or told the program to write, so that the removal can unlink
  /// it by name and take the directory with one rmdir instead of listing it.
  /// Whatever else the program left is still found and removed.
  void Expect(const std::string& path);
  /// Expects every file that the request's profile names.
  void Expect(const GatewayFiles& files);

 private:
  RequestDir(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  bool RemoveExpected() const;

  std::string path_;
  int fd_ = -1;
  std::vector<std::string> expected_;  ///< names inside the directory
};

/// Opens `path` for writing as a new file (O_EXCL, O_NOFOLLOW, O_CLOEXEC,
/// mode 0600). Answers the descriptor or -1.
int CreatePrivateFile(const std::string& path);

}  // namespace host
