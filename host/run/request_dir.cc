#include "host/run/request_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace host {
namespace {

constexpr char kPrefix[] = "req-";

// Request directories are flat, but a program may have made directories of
// its own inside: remove depth first, never following a symbolic link.
void RemoveTreeAt(int parent_fd, const char* name) {
  const int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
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

std::vector<std::string> EntriesOf(const std::string& root) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(root.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
  }
  return names;
}

}  // namespace

std::string PrepareTempRoot(const std::string& root, int* lock_fd) {
  if (root.empty() || root[0] != '/') return "the temp root must be an absolute path";
  if (root.find_first_of(" \t") != std::string::npos)
    return "the temp root may not contain a space: " + root;
  if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot make " + root + ": " + strerror(errno);
  struct stat info{};
  if (lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return root + " is not a directory";
  if (info.st_uid != geteuid()) return root + " belongs to another user";
  chmod(root.c_str(), 0700);
  const int root_fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return "cannot open " + root + ": " + strerror(errno);
  if (lock_fd && flock(root_fd, LOCK_EX | LOCK_NB) != 0) {
    close(root_fd);
    return "the temp root " + root + " is in use by another server";
  }
  for (const auto& name : EntriesOf(root)) {
    if (name.rfind(kPrefix, 0) == 0) RemoveTreeAt(root_fd, name.c_str());
  }
  if (lock_fd)
    *lock_fd = root_fd;
  else
    close(root_fd);
  return "";
}

bool TempRootIsEmpty(const std::string& root) { return EntriesOf(root).empty(); }

std::optional<RequestDir> RequestDir::Create(const std::string& root) {
  std::string pattern = root + "/" + kPrefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return RequestDir(std::move(pattern));
}

RequestDir::RequestDir(RequestDir&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

RequestDir::~RequestDir() {
  if (!path_.empty()) RemoveTreeAt(AT_FDCWD, path_.c_str());
}

int CreatePrivateFile(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace host
