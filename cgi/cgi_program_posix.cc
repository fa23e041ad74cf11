#include <dirent.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/vfs.h>
#endif
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <string>

#include "cgi/cgi_program_files.h"
#include "host/translate/file_io.h"
#include "host/translate/profile_writer.h"

extern char** environ;

namespace cgi {
namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT,  SIGHUP, SIGPIPE, SIGXCPU, SIGXFSZ,
                                  SIGALRM, SIGSEGV, SIGBUS, SIGFPE,  SIGILL,  SIGABRT};

// What the signal handler, which may call only the simplest system calls,
// needs to remove the folder: a descriptor open on it from Create on, so
// that files go by name in it. Made by Create, so that a start with a
// profile has none of it among the pages it writes.
struct FolderCleanup {
  int folder_fd = -1;
  std::string folder_path;
  // What each ending signal did before, in the order of kEndingSignals: a
  // sanitizer's report of a crash still comes after the folder has gone.
  struct sigaction before[std::size(kEndingSignals)] = {};
};
FolderCleanup* cleanup = nullptr;

struct sigaction& BeforeOf(int signal) {
  size_t at = 0;
  while (kEndingSignals[at] != signal) ++at;
  return cleanup->before[at];
}

// The names a request's files have in their folder: the profile, the
// content file and at most one value file per form field.
constexpr int kMostValueFiles = 100;

void UnlinkIn(int dir, const char* name) { unlinkat(dir, name, 0); }

void RemoveFolderFromHandler() {
  const int folder_fd = cleanup->folder_fd;
  UnlinkIn(folder_fd, host::kProfileFileName);
  UnlinkIn(folder_fd, host::ContentFile::kFileName);
  char name[] = "value-000";
  for (int i = 1; i <= kMostValueFiles; ++i) {
    // Without leading zeros, as the value files are named.
    char* at = name + 6;
    if (i >= 100) *at++ = static_cast<char>('0' + i / 100);
    if (i >= 10) *at++ = static_cast<char>('0' + i / 10 % 10);
    *at++ = static_cast<char>('0' + i % 10);
    *at = '\0';
    UnlinkIn(folder_fd, name);
  }
  rmdir(cleanup->folder_path.c_str());
}

// Runs once: the handler before is put back as this one is entered, so
// the signal raised again, once this returns, ends the process as it
// would have.
void RemoveAndEnd(int signal) {
  sigaction(signal, &BeforeOf(signal), nullptr);
  RemoveFolderFromHandler();
  raise(signal);
}

std::string TempRoot() {
  const char* root = std::getenv("TMPDIR");
  return root != nullptr && *root == '/' ? root : "/tmp";
}

// The name a file open as `fd` has through the process's own descriptors.
std::string OwnName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

#ifdef __linux__
// Up to this size a request's file is kept in memory, where making it costs
// no file system's inode; a larger body goes on the temporary folder's
// disk, as it would in a folder there.
constexpr uint64_t kMostBytesInMemory = 1 << 20;

int OpenUnnamed(const char* name, uint64_t expected_bytes) {
  if (expected_bytes <= kMostBytesInMemory) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd >= 0) return fd;
  }
  return open(TempRoot().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// Without /proc the program could not open the file by its name, nor in a
// process the kernel keeps from being inspected (one started from a file it
// may run but not read), whose descriptors' names are root's alone. Asked
// of /proc itself, whose entry every process shares: looking up a name
// under /proc/self first makes the new process's own entries in the
// kernel, which costs a start more than the rest of its files together.
bool NamesReachable() {
  static const bool reachable = [] {
    struct statfs proc {};
    return statfs("/proc", &proc) == 0 && proc.f_type == PROC_SUPER_MAGIC &&
           (prctl(PR_GET_DUMPABLE) == 1 || geteuid() == 0);
  }();
  return reachable;
}
#endif

}  // namespace

const char* const* ProcessEnvironment() { return environ; }

std::optional<UnnamedFile> CreateUnnamedFile(const char* name, uint64_t expected_bytes) {
#ifdef __linux__
  const int fd = OpenUnnamed(name, expected_bytes);
  if (fd < 0) return std::nullopt;
  UnnamedFile file{fd, OwnName(fd)};
  if (NamesReachable()) return file;
  host::CloseFile(fd);
#else
  (void)name;
  (void)expected_bytes;
#endif
  return std::nullopt;
}

void UseBinaryStandardStreams() {}

bool TempFolder::Create() {
  std::string pattern = TempRoot() + "/webcraft-cgi-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return false;
  path_ = pattern;
  if (cleanup == nullptr) cleanup = new FolderCleanup;
  cleanup->folder_path = pattern;
  cleanup->folder_fd = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return cleanup->folder_fd >= 0;
}

std::optional<host::ContentFile> TempFolder::CreateContentFile() {
  const int fd = host::CreateRequestFile(cleanup->folder_fd, host::ContentFile::kFileName);
  if (fd < 0) return std::nullopt;
  const std::string own_name = OwnName(fd);
  if (access(own_name.c_str(), R_OK) == 0 &&
      unlinkat(cleanup->folder_fd, host::ContentFile::kFileName, 0) == 0) {
    return host::ContentFile::Adopt(fd, own_name);
  }
  return host::ContentFile::Adopt(fd, path_ + "/" + host::ContentFile::kFileName);
}

void TempFolder::RemoveFile(const std::string& file_path) { unlink(file_path.c_str()); }

void TempFolder::Remove() {
  if (path_.empty()) return;
  if (DIR* folder = opendir(path_.c_str())) {
    while (const dirent* entry = readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") UnlinkIn(dirfd(folder), name.c_str());
    }
    closedir(folder);
  }
  rmdir(path_.c_str());
  path_.clear();
}

void TempFolder::RemoveOnSignals() {
  struct sigaction action {};
  action.sa_handler = RemoveAndEnd;
  sigfillset(&action.sa_mask);
  for (int signal : kEndingSignals) {
    struct sigaction& was = BeforeOf(signal);
    sigaction(signal, &action, &was);
    // One the server had ignored does not end the program: it stays so.
    if (was.sa_handler == SIG_IGN) sigaction(signal, &was, nullptr);
  }
}

}  // namespace cgi
