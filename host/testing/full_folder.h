// A folder that a test can fill to its last block, for what the servers do
// when their temp root is full: a small tmpfs of its own, which only root
// may mount. Unmounted and removed when the object goes.
#ifndef WEBCRAFT_HOST_TESTING_FULL_FOLDER_H_
#define WEBCRAFT_HOST_TESTING_FULL_FOLDER_H_

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace host::testing {

class FullFolder {
 public:
  FullFolder() {
    std::string pattern = TempDirectory() + "/webcraft-full-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    // The programs' user passes through to its request directories.
    mounted_ = geteuid() == 0 && chmod(path_.c_str(), 0711) == 0 &&
               mount("webcraft-full", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                     "size=1m,mode=0711") == 0;
  }
  ~FullFolder() {
    if (path_.empty()) return;
    if (mounted_) {
      Free();
      umount2(path_.c_str(), MNT_DETACH);
    }
    rmdir(path_.c_str());
  }
  FullFolder(const FullFolder&) = delete;
  FullFolder& operator=(const FullFolder&) = delete;

  /// False where no tmpfs could be mounted: the test is to be skipped.
  bool mounted() const { return mounted_; }
  const std::string& path() const { return path_; }

  /// Takes every block left with a file of its own; true once none is left.
  bool Fill() {
    const int fd = open(Filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    const bool full = errno == ENOSPC;
    close(fd);
    return full;
  }
  /// Gives the blocks back.
  void Free() { unlink(Filler().c_str()); }

 private:
  static std::string TempDirectory() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
  }
  std::string Filler() const { return path_ + "/filler"; }

  std::string path_;
  bool mounted_ = false;
};

}  // namespace host::testing

#endif  // WEBCRAFT_HOST_TESTING_FULL_FOLDER_H_
