// The private directory of one request: the profile, the content file, the
// value files and the program's output live there, out of sight of every
// other request, and go away with the request.
#ifndef WEBCRAFT_HOST_REQUEST_DIR_H_
#define WEBCRAFT_HOST_REQUEST_DIR_H_

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "host/run/temp_root.h"
#include "host/translate/content_file.h"
#include "host/translate/profile_writer.h"

namespace host {

class RequestDirPool;

/// Owns one request directory: made with mkdtemp (mode 0700) under the temp
/// root, removed with everything in it when the object goes, so that every
/// path out of a request (success, error, exception) cleans up; one taken
/// from a RequestDirPool is emptied and given back instead. Destroy it only
/// after the program has been reaped.
class RequestDir {
 public:
  /// Answers nothing when the directory cannot be made (errno tells why).
  static std::optional<RequestDir> Create(const std::string& root);

  RequestDir(RequestDir&& other) noexcept;
  RequestDir& operator=(RequestDir&&) = delete;
  RequestDir(const RequestDir&) = delete;
  ~RequestDir();

  const std::string& path() const { return held_.path; }
  /// The directory, open for as long as the object lives: what is granted,
  /// confined to and removed is the directory that was made, looked up once.
  int fd() const { return held_.fd; }
  /// `name` inside the directory.
  std::string File(const std::string& name) const { return held_.path + "/" + name; }

  /// Names a file at `path` directly inside the directory that the request
  /// put there or told the program to write, so that the removal can unlink
  /// it by name and take the directory with one rmdir instead of listing it.
  /// Whatever else the program left is still found and removed.
  void Expect(const std::string& path);
  /// Expects every file that the request's profile names.
  void Expect(const GatewayFiles& files);

  /// The empty file `name` directly inside the directory (the server's,
  /// mode 0644), open for reading and writing, and expected: one kept from
  /// an earlier request of a pooled directory, else made anew
  /// (CreateRequestFile), and then kept if the directory is pooled. The caller owns
  /// the descriptor answered; -1 when no file can be had (errno tells why).
  int OpenEmptyFile(const char* name);

  /// A descriptor that stands for something of this very directory (a
  /// Landlock ruleset naming it), made by `make` when none is kept under
  /// `key`, and kept as long as the directory is: across requests, for one
  /// from a pool. -1 when `make` fails (errno as it left it).
  int KeptDescriptor(const std::string& key, const std::function<int()>& make);
  /// Closes the descriptor kept under `key`, for one that no longer holds.
  void ForgetDescriptor(const std::string& key);
  /// Removes the directory at the end even when it came from a pool: for a
  /// run that may have left a process behind that could still reach it.
  void RefuseReuse() { reusable_ = false; }
  /// Keeps no file of this request for the next one: for a run that Landlock
  /// does not confine, which could open a kept file again later through a
  /// path descriptor handed to a process beyond the run.
  void RefuseFileReuse();

 private:
  friend class RequestDirPool;
  // What outlives a request when the directory is reused.
  struct Held {
    std::string path;
    int fd = -1;
    gid_t group = 0;  ///< the group it was made with, given back on reuse
    std::vector<std::pair<std::string, int>> descriptors;
    struct File {
      std::string name;
      int fd;
      dev_t device;
      ino_t inode;
      gid_t group;  ///< as made: the server's, or the directory's
    };
    std::vector<File> files;  ///< kept for the next request
  };
  enum class FileState { kReset, kGone, kRefused };

  RequestDir(Held held, RequestDirPool* pool) : held_(std::move(held)), pool_(pool) {}
  bool Keeps(const std::string& name) const;
  bool ResetForReuse();
  FileState ResetKeptFile(const Held::File& file, bool lent) const;
  static void Close(Held& held);
  static void CloseFiles(Held& held);
  /// Removes a directory known to be empty, and closes what was kept for it.
  static void RemoveEmpty(Held& held);

  Held held_;
  std::vector<std::string> expected_;  ///< names inside the directory
  RequestDirPool* pool_ = nullptr;
  bool reusable_ = true;
};

/// Emptied request directories kept under one root for the next requests.
/// Making and removing a directory, and building the Landlock rules that
/// name it, cost a request more than checking that one is as it was made
/// and giving it back its owner and mode. Thread-safe; it must outlive
/// every directory taken from it, and removes those it keeps when it goes.
class RequestDirPool {
 public:
  explicit RequestDirPool(std::string root, std::size_t capacity = 64);
  RequestDirPool(const RequestDirPool&) = delete;
  RequestDirPool& operator=(const RequestDirPool&) = delete;
  ~RequestDirPool();

  /// A kept directory, else a new one; nothing when none can be made.
  std::optional<RequestDir> Take();

 private:
  friend class RequestDir;
  void GiveBack(RequestDir::Held held);

  const std::string root_;
  const std::size_t capacity_;
  std::mutex mutex_;
  std::vector<RequestDir::Held> idle_;
};

/// The request's content file in `dir`, empty (RequestDir::OpenEmptyFile).
/// Nothing when it cannot be had (errno tells why).
std::optional<ContentFile> OpenContentFile(RequestDir& dir);

/// WriteGatewayRequest into `dir`, with its profile written into the file
/// that RequestDir::OpenEmptyFile gives.
std::variant<GatewayFiles, HttpError> WriteGatewayRequestIn(RequestDir& dir,
                                                            const HttpRequest& request,
                                                            const GatewayTarget& target,
                                                            const GatewaySettings& settings,
                                                            const ContentFile& content);

}  // namespace host

#endif  // WEBCRAFT_HOST_REQUEST_DIR_H_
