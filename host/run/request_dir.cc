#include "host/run/request_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/run/directory_tree.h"

namespace host {
namespace {

// Whether a file carries extended attributes that its owner could have set:
// those of the "security" namespace (a security module's label) take
// privileges to set, and are not counted.
bool HasExtendedAttributes(int fd) {
  char names[1024];
  const ssize_t length = flistxattr(fd, names, sizeof names);
  if (length < 0) return errno != ENOTSUP;
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(strlen(names + at)) + 1)
    if (strncmp(names + at, "security.", 9) != 0) return true;
  return false;
}

// Whether another process may have the file open (a mapping counts): a
// write lease is granted only when none has, and is given up at once.
// Where leases are turned off (fs.leases-enable), nobody can tell.
enum class OpenElsewhere { kNo, kYes, kUnknown };
OpenElsewhere IsOpenElsewhere(int fd) {
  if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0)
    return errno == EAGAIN ? OpenElsewhere::kYes : OpenElsewhere::kUnknown;
  fcntl(fd, F_SETLEASE, F_UNLCK);
  return OpenElsewhere::kNo;
}

// The server's user, who owns every directory and file it makes here: it
// never changes, and is asked at every check.
uid_t ServerUser() {
  static const uid_t user = geteuid();
  return user;
}

}  // namespace

std::optional<RequestDir> RequestDir::Create(const std::string& root) {
  std::string pattern = root + "/" + kRequestDirPrefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  const int fd = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    rmdir(pattern.c_str());
    errno = error;
    return std::nullopt;
  }
  return RequestDir(Held{std::move(pattern), fd, getegid(), {}, {}}, nullptr);
}

RequestDir::RequestDir(RequestDir&& other) noexcept
    : held_(std::move(other.held_)),
      expected_(std::move(other.expected_)),
      pool_(other.pool_),
      reusable_(other.reusable_) {
  other.held_.path.clear();
  other.held_.fd = -1;
  other.held_.descriptors.clear();
  other.held_.files.clear();
}

RequestDir::~RequestDir() {
  if (held_.path.empty()) return;
  // Unlinked through the directory that was made, so that a directory a
  // program swapped for a link leads nowhere else.
  const bool reuse = pool_ && reusable_;
  for (const std::string& name : expected_)
    if (!reuse || !Keeps(name)) unlinkat(held_.fd, name.c_str(), 0);
  if (reuse && ResetForReuse()) {
    pool_->GiveBack(std::move(held_));
    return;
  }
  // One rmdir takes the directory when the program left nothing more (nor
  // took the rights away); else it is listed and taken apart.
  if (expected_.empty() || rmdir(held_.path.c_str()) != 0)
    RemoveTreeAt(AT_FDCWD, held_.path.c_str());
  Close(held_);
}

void RequestDir::RemoveEmpty(Held& held) {
  for (const Held::File& file : held.files) unlinkat(held.fd, file.name.c_str(), 0);
  rmdir(held.path.c_str());
  Close(held);
}

void RequestDir::Close(Held& held) {
  for (const auto& [key, fd] : held.descriptors) close(fd);
  held.descriptors.clear();
  CloseFiles(held);
  if (held.fd >= 0) close(held.fd);
  held.fd = -1;
}

void RequestDir::CloseFiles(Held& held) {
  for (const Held::File& file : held.files) close(file.fd);
  held.files.clear();
}

void RequestDir::RefuseFileReuse() { CloseFiles(held_); }

bool RequestDir::Keeps(const std::string& name) const {
  for (const Held::File& file : held_.files)
    if (file.name == name) return true;
  return false;
}

// Whether the emptied directory is as it was made, for the next request:
// still the one its path names, holding nothing but the files it keeps,
// each as it was made too, and with no extended attribute (an ACL among
// them) that a program may have set on it; its owner and mode are given
// back, since a program may have been given it or changed them. A kept
// file that the program removed is just no longer kept.
bool RequestDir::ResetForReuse() {
  const int fd = held_.fd;
  struct stat info {
  }, named{};
  if (fstat(fd, &info) != 0 || lstat(held_.path.c_str(), &named) != 0 ||
      info.st_dev != named.st_dev || info.st_ino != named.st_ino)
    return false;
  const bool only_kept = ForEachEntry(fd, [this](const char* name) { return Keeps(name); });
  if (!only_kept || HasExtendedAttributes(fd)) return false;
  // Lent to another user, the directory held files that user could read
  // but neither write nor give attributes to (both take the owner or
  // write permission, and the mode is checked).
  const bool lent = info.st_uid != ServerUser();
  auto& files = held_.files;
  for (auto kept = files.begin(); kept != files.end();) {
    const FileState state = ResetKeptFile(*kept, lent);
    if (state == FileState::kRefused) return false;
    if (state == FileState::kReset) {
      ++kept;
      continue;
    }
    close(kept->fd);
    kept = files.erase(kept);
  }
  if ((lent || info.st_gid != held_.group) && fchown(fd, ServerUser(), held_.group) != 0)
    return false;
  return (info.st_mode & 07777) == 0700 || fchmod(fd, 0700) == 0;
}

// A kept file serves the next request only as it was made: the very file
// kept open, under its name, with no other link to it, the server's owner,
// mode and no extended attribute (a program that runs as the server's user
// may change them; one `lent` the directory as another user cannot), and
// open in no process that outlived the run (which could read what the next
// request writes into it); it is emptied.
RequestDir::FileState RequestDir::ResetKeptFile(const Held::File& file, bool lent) const {
  struct stat named {};
  if (fstatat(held_.fd, file.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? FileState::kGone : FileState::kRefused;
  if (named.st_dev != file.device || named.st_ino != file.inode || !S_ISREG(named.st_mode) ||
      named.st_nlink != 1 || named.st_uid != ServerUser() || named.st_gid != file.group ||
      (named.st_mode & 07777) != 0644 || (!lent && HasExtendedAttributes(file.fd)))
    return FileState::kRefused;
  switch (IsOpenElsewhere(file.fd)) {
    case OpenElsewhere::kYes:
      return FileState::kRefused;
    case OpenElsewhere::kUnknown:
      // The file cannot be vouched for, but the directory can.
      return unlinkat(held_.fd, file.name.c_str(), 0) == 0 ? FileState::kGone : FileState::kRefused;
    case OpenElsewhere::kNo:
      break;
  }
  if (named.st_size != 0 && ftruncate(file.fd, 0) != 0) return FileState::kRefused;
  return FileState::kReset;
}

int RequestDir::OpenEmptyFile(const char* name) {
  expected_.emplace_back(name);
  for (const Held::File& file : held_.files)
    if (file.name == name) return fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
  const int fd = CreateRequestFile(held_.fd, name);
  if (fd < 0 || pool_ == nullptr) return fd;
  struct stat info {};
  const int kept = fstat(fd, &info) == 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (kept >= 0) held_.files.push_back({name, kept, info.st_dev, info.st_ino, info.st_gid});
  return fd;
}

int RequestDir::KeptDescriptor(const std::string& key, const std::function<int()>& make) {
  for (const auto& [kept_key, fd] : held_.descriptors)
    if (kept_key == key) return fd;
  const int fd = make();
  if (fd < 0) return -1;
  // A directory serves few programs; the oldest goes to make room.
  constexpr std::size_t kMaxKept = 4;
  if (held_.descriptors.size() == kMaxKept) {
    close(held_.descriptors.front().second);
    held_.descriptors.erase(held_.descriptors.begin());
  }
  held_.descriptors.emplace_back(key, fd);
  return fd;
}

void RequestDir::ForgetDescriptor(const std::string& key) {
  auto& kept = held_.descriptors;
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->first != key) continue;
    close(it->second);
    kept.erase(it);
    return;
  }
}

RequestDirPool::RequestDirPool(std::string root, std::size_t capacity)
    : root_(std::move(root)), capacity_(capacity) {}

RequestDirPool::~RequestDirPool() {
  for (RequestDir::Held& held : idle_) RequestDir::RemoveEmpty(held);
}

std::optional<RequestDir> RequestDirPool::Take() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      RequestDir::Held held = std::move(idle_.back());
      idle_.pop_back();
      return RequestDir(std::move(held), this);
    }
  }
  std::optional<RequestDir> made = RequestDir::Create(root_);
  if (!made) return std::nullopt;
  // The group is the folder's where it hands its own on (set-group-ID).
  struct stat info {};
  if (fstat(made->held_.fd, &info) == 0) made->held_.group = info.st_gid;
  made->pool_ = this;
  return made;
}

void RequestDirPool::GiveBack(RequestDir::Held held) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.size() < capacity_) {
      idle_.push_back(std::move(held));
      return;
    }
  }
  RequestDir::RemoveEmpty(held);
}

void RequestDir::Expect(const std::string& path) {
  const std::string prefix = held_.path + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return;
  std::string name = path.substr(prefix.size());
  if (name.find('/') == std::string::npos &&
      std::find(expected_.begin(), expected_.end(), name) == expected_.end())
    expected_.push_back(std::move(name));
}

void RequestDir::Expect(const GatewayFiles& files) {
  for (const std::string* file : {&files.profilePath, &files.contentPath, &files.outputPath})
    Expect(*file);
  for (const std::string& file : files.valueFiles) Expect(file);
}

std::optional<ContentFile> OpenContentFile(RequestDir& dir) {
  const int fd = dir.OpenEmptyFile(ContentFile::kFileName);
  if (fd < 0) return std::nullopt;
  return ContentFile::Adopt(fd, dir.File(ContentFile::kFileName));
}

std::variant<GatewayFiles, HttpError> WriteGatewayRequestIn(RequestDir& dir,
                                                            const HttpRequest& request,
                                                            const GatewayTarget& target,
                                                            const GatewaySettings& settings,
                                                            const ContentFile& content) {
  const int profile_fd = dir.OpenEmptyFile(kProfileFileName);
  if (profile_fd < 0) return StorageError(errno, "the request's profile could not be written");
  auto written = WriteGatewayRequest(request, target, settings, dir.path(), content, profile_fd);
  close(profile_fd);
  return written;
}

}  // namespace host
