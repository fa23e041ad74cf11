#include "host/run/request_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/translate/profile_writer.h"

namespace host {
namespace {

constexpr char kPrefix[] = "req-";

// Request directories are flat, but a program may have made directories of
// its own inside: remove depth first, never following a symbolic link. A
// program may also have taken the rights away (chmod 0500 ., or a mode 000
// directory) to leave its files behind; every directory here is ours, so
// they are given back before its entries are removed.
void RemoveTreeAt(int parent_fd, const char* name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(parent_fd, name, kFlags);
  if (fd < 0 && errno == EACCES && fchmodat(parent_fd, name, 0700, AT_SYMLINK_NOFOLLOW) == 0)
    fd = openat(parent_fd, name, kFlags);
  if (fd >= 0) {
    fchmod(fd, 0700);
    if (DIR* dir = fdopendir(fd)) {
      std::vector<std::string> entries;
      while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
          entries.emplace_back(entry->d_name);
      }
      for (const auto& entry : entries) {
        if (unlinkat(dirfd(dir), entry.c_str(), 0) != 0) RemoveTreeAt(dirfd(dir), entry.c_str());
      }
      closedir(dir);
    } else {
      close(fd);
    }
  }
  unlinkat(parent_fd, name, AT_REMOVEDIR);
}

std::vector<std::string> EntriesOf(DIR* dir) {
  std::vector<std::string> names;
  if (dir) {
    while (dirent* entry = readdir(dir)) {
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
  }
  return names;
}

bool IsUsableMemoryFolder(const char* path) {
  if (!path || path[0] != '/' || strpbrk(path, " \t")) return false;
  struct statfs info{};
  return statfs(path, &info) == 0 && info.f_type == TMPFS_MAGIC &&
         access(path, W_OK | X_OK) == 0;
}

}  // namespace

std::string DefaultTempRoot() {
  if (const char* chosen = getenv("TMPDIR"); chosen && *chosen) return chosen;
  const char* runtime_dir = getenv("XDG_RUNTIME_DIR");
  for (const char* candidate : {runtime_dir, "/dev/shm"}) {
    if (IsUsableMemoryFolder(candidate)) return candidate;
  }
  return "/tmp";
}

std::string ServerTempDir(const std::string& root) {
  return root + "/webcraft-serve-" + std::to_string(geteuid());
}

std::string PrepareTempRoot(const std::string& root, int* lock_fd) {
  if (root.empty() || root[0] != '/') return "the temp root must be an absolute path";
  if (root.find_first_of(" \t") != std::string::npos)
    return "the temp root may not contain a space: " + root;
  // Others may pass through a root made here, to reach a request directory
  // of their own, but not list it.
  if (mkdir(root.c_str(), 0711) != 0 && errno != EEXIST)
    return "cannot make " + root + ": " + strerror(errno);
  const std::string dir = ServerTempDir(root);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot make " + dir + ": " + strerror(errno);
  // Judged on the descriptor, so that what is checked is what is swept.
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return "cannot open " + dir + " as a directory: " + strerror(errno);
  struct stat info{};
  std::string refusal;
  if (fstat(dir_fd, &info) != 0)
    refusal = "cannot inspect " + dir + ": " + strerror(errno);
  else if (info.st_uid != geteuid())
    refusal = dir + " belongs to another user";
  else if ((info.st_mode & 07777) != 0700 && (info.st_mode & 07777) != 0711)
    refusal = dir + " is not private (mode 0700, or 0711 for programs run as another user); "
                    "remove it or make it so";
  else if (lock_fd && flock(dir_fd, LOCK_EX | LOCK_NB) != 0)
    refusal = "the temp root " + dir +
              " is in use by another server; give this one another --temp-root";
  if (!refusal.empty()) {
    close(dir_fd);
    return refusal;
  }
  DIR* listing = nullptr;
  if (const int copy = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0); copy >= 0 && !(listing = fdopendir(copy)))
    close(copy);
  for (const auto& name : EntriesOf(listing)) {
    if (name.rfind(kPrefix, 0) == 0) RemoveTreeAt(dir_fd, name.c_str());
  }
  if (lock_fd)
    *lock_fd = dir_fd;
  else
    close(dir_fd);
  return "";
}

bool TempRootIsEmpty(const std::string& root) { return EntriesOf(opendir(root.c_str())).empty(); }

std::optional<RequestDir> RequestDir::Create(const std::string& root) {
  std::string pattern = root + "/" + kPrefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  const int fd = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    rmdir(pattern.c_str());
    errno = error;
    return std::nullopt;
  }
  return RequestDir(std::move(pattern), fd);
}

RequestDir::RequestDir(RequestDir&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), expected_(std::move(other.expected_)) {
  other.path_.clear();
  other.fd_ = -1;
}

RequestDir::~RequestDir() {
  if (!path_.empty() && !RemoveExpected()) RemoveTreeAt(AT_FDCWD, path_.c_str());
  if (fd_ >= 0) close(fd_);
}

void RequestDir::Expect(const std::string& path) {
  const std::string prefix = path_ + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return;
  std::string name = path.substr(prefix.size());
  if (name.find('/') == std::string::npos) expected_.push_back(std::move(name));
}

void RequestDir::Expect(const GatewayFiles& files) {
  for (const std::string* file : {&files.profilePath, &files.contentPath, &files.outputPath})
    Expect(*file);
  for (const std::string& file : files.valueFiles) Expect(file);
}

// Unlinked through the directory that was made, so that a directory a
// program swapped for a link leads nowhere else. False when the directory
// is still there: the program left more, or took the rights away.
bool RequestDir::RemoveExpected() const {
  if (expected_.empty()) return false;
  for (const std::string& name : expected_) unlinkat(fd_, name.c_str(), 0);
  return rmdir(path_.c_str()) == 0;
}

int CreatePrivateFile(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace host
