#include "host/run/temp_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/run/directory_tree.h"
#include "host/run/left_processes.h"

namespace host {
namespace {

bool IsUsableMemoryFolder(const char* path) {
  if (!path || path[0] != '/' || strpbrk(path, " \t")) return false;
  struct statfs info {};
  return statfs(path, &info) == 0 && info.f_type == TMPFS_MAGIC && access(path, W_OK | X_OK) == 0;
}

// What the kernel shows of a path under `dir` that names a request
// directory: the path with its links resolved.
std::string HeldPrefix(const std::string& dir) {
  char resolved[PATH_MAX];
  const std::string real = realpath(dir.c_str(), resolved) ? resolved : dir;
  return real + "/" + kRequestDirPrefix;
}

}  // namespace

bool ForEachEntry(int dir_fd, const std::function<bool(const char* name)>& visit) {
  alignas(dirent64) char entries[4096];
  if (lseek(dir_fd, 0, SEEK_SET) != 0) return false;
  for (;;) {
    const ssize_t length = getdents64(dir_fd, entries, sizeof entries);
    if (length <= 0) return length == 0;
    for (ssize_t at = 0; at < length;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      if (!visit(entry->d_name)) return false;
    }
  }
}

std::string DefaultTempRoot() {
  if (const char* chosen = getenv("TMPDIR"); chosen && *chosen) return chosen;
  const char* runtime_dir = getenv("XDG_RUNTIME_DIR");
  for (const char* candidate : {runtime_dir, "/dev/shm"}) {
    if (IsUsableMemoryFolder(candidate)) return candidate;
  }
  return "/tmp";
}

std::string ServerTempDir(const std::string& root, std::string_view owner) {
  return root + "/" + std::string(owner) + "-" + std::to_string(geteuid());
}

std::string PrepareTempRoot(const std::string& root, int* lock_fd, std::string_view owner,
                            TempRootSweep* swept) {
  if (root.empty() || root[0] != '/') return "the temp root must be an absolute path";
  if (root.find_first_of(" \t") != std::string::npos)
    return "the temp root may not contain a space: " + root;
  // Others may pass through a root made here, to reach a request directory
  // of their own, but not list it.
  if (mkdir(root.c_str(), 0711) != 0 && errno != EEXIST)
    return "cannot make " + root + ": " + strerror(errno);
  const std::string dir = ServerTempDir(root, owner);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot make " + dir + ": " + strerror(errno);
  // Judged on the descriptor, so that what is checked is what is swept.
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return "cannot open " + dir + " as a directory: " + strerror(errno);
  struct stat info {};
  std::string refusal;
  if (fstat(dir_fd, &info) != 0)
    refusal = "cannot inspect " + dir + ": " + strerror(errno);
  else if (info.st_uid != geteuid())
    refusal = dir + " belongs to another user";
  else if ((info.st_mode & 07777) != 0700 && (info.st_mode & 07777) != 0711)
    refusal = dir +
              " is not private (mode 0700, or 0711 for programs run as another user); "
              "remove it or make it so";
  else if (lock_fd && flock(dir_fd, LOCK_EX | LOCK_NB) != 0)
    refusal =
        "the temp root " + dir + " is in use by another server; give this one another --temp-root";
  if (!refusal.empty()) {
    close(dir_fd);
    return refusal;
  }
  DIR* listing = nullptr;
  if (const int copy = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0); copy >= 0 && !(listing = fdopendir(copy)))
    close(copy);
  std::vector<std::string> left;
  for (auto& name : EntriesOf(listing))
    if (name.rfind(kRequestDirPrefix, 0) == 0) left.push_back(std::move(name));
  TempRootSweep found{0, static_cast<unsigned>(left.size())};
  // Killed first: a process left running could make files while its
  // directory is being removed, and would serve nobody.
  if (!left.empty()) found.processes = KillAndAwait(ProcessesHolding(HeldPrefix(dir)));
  for (const auto& name : left) RemoveTreeAt(dir_fd, name.c_str());
  if (swept) *swept = found;
  if (lock_fd)
    *lock_fd = dir_fd;
  else
    close(dir_fd);
  return "";
}

bool TempRootIsEmpty(const std::string& root) {
  DIR* listing = opendir(root.c_str());
  if (!listing) return false;
  for (const std::string& name : EntriesOf(listing)) {
    if (name.rfind(kRequestDirPrefix, 0) != 0) return false;
    const std::string dir = root + "/" + name;
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool empty = fd >= 0 && ForEachEntry(fd, [fd](const char* entry) {
                         return IsKeptBetweenRequests(fd, entry);
                       });
    if (fd >= 0) close(fd);
    if (!empty) return false;
  }
  return true;
}

std::string CheckPrivateFolder(const std::string& root, bool traversable) {
  const mode_t wanted = traversable ? 0711 : 0700;
  const std::string user = std::to_string(geteuid());
  if (root.find(' ') != std::string::npos)
    return "the temp root " + root + " has a space in its path";
  struct stat info {};
  // Made by the first request, and only looked at by the others.
  if (lstat(root.c_str(), &info) != 0 &&
      (errno != ENOENT || (mkdir(root.c_str(), wanted) != 0 && errno != EEXIST) ||
       lstat(root.c_str(), &info) != 0))
    return "cannot make the temp root " + root + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return "the temp root " + root + " is not a directory";
  if (info.st_uid != geteuid())
    return "the temp root " + root + " belongs to user " + std::to_string(info.st_uid) +
           ", not to user " + user + " that uses it: remove it, or chown " + user + " it";
  if ((info.st_mode & 066) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", info.st_mode & 0777);
    return "the temp root " + root + " has mode " + mode + ", open to other users: chmod 700 " +
           root;
  }
  if ((info.st_mode & 0777) != wanted && chmod(root.c_str(), wanted) != 0)
    return "cannot set the mode of the temp root " + root + ": " + std::strerror(errno);
  return "";
}

}  // namespace host
