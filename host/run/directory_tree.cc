#include "host/run/directory_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/translate/content_file.h"
#include "host/translate/profile_writer.h"

namespace host {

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

bool IsKeptBetweenRequests(int dir_fd, const char* name) {
  struct stat info {};
  return (strcmp(name, ContentFile::kFileName) == 0 || strcmp(name, kProfileFileName) == 0) &&
         fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
         info.st_size == 0;
}

}  // namespace host
