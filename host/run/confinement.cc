#include "host/run/confinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/run/file_text.h"

namespace host {
namespace {

// The system's header may predate the kernel: the rights of later ABI
// versions are spelled out here, with the kernel's own values.
constexpr uint64_t kFsTruncate = 1ULL << 14;  // ABI 3
constexpr uint64_t kFsIoctlDev = 1ULL << 15;  // ABI 5
constexpr uint64_t kNetBindTcp = 1ULL << 0;   // ABI 4
constexpr uint64_t kNetConnectTcp = 1ULL << 1;
constexpr uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
constexpr uint64_t kScopeSignal = 1ULL << 1;

// The ruleset attribute as ABI 6 has it; the kernel is told its size, so
// an older kernel reads only the fields it knows.
struct RulesetAttr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;
  uint64_t scoped;
};

constexpr uint64_t kRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr uint64_t kReadAndRun = kRead | LANDLOCK_ACCESS_FS_EXECUTE;
constexpr uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                 LANDLOCK_ACCESS_FS_READ_FILE | kFsTruncate | kFsIoctlDev;

int LandlockAbi() {
  static const int abi = [] {
    const long version =
        syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version > 0 ? static_cast<int>(version) : 0;
  }();
  return abi;
}

uint64_t HandledFs(int abi) {
  uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // ABI 1
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= kFsTruncate;
  if (abi >= 5) rights |= kFsIoctlDev;
  return rights;
}

// What the program may do in its request directory: make, change and
// remove files and folders there, but run nothing it made, and make no
// device, FIFO or socket.
uint64_t RequestDirRights(int abi) {
  return HandledFs(abi) & ~(LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                            LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                            LANDLOCK_ACCESS_FS_MAKE_SOCK | kFsIoctlDev);
}

// A path to make a rule for, opened (O_PATH); -1 when it is not there (a
// system without /etc/localtime), which is no error.
struct RulePath {
  int fd = -1;
  bool directory = false;
  int error = 0;  // why it could not be opened, when that is an error
};

// A path opened for its rule. Its kind, when the caller knows it, spares
// a stat: O_DIRECTORY checks a folder's.
RulePath OpenRulePath(const std::string& path, std::optional<bool> directory = std::nullopt) {
  RulePath opened;
  opened.fd =
      open(path.c_str(), O_PATH | O_CLOEXEC | (directory.value_or(false) ? O_DIRECTORY : 0));
  struct stat info {};
  if (directory)
    opened.directory = *directory;
  else if (opened.fd >= 0 && fstat(opened.fd, &info) == 0)
    opened.directory = S_ISDIR(info.st_mode);
  if (opened.fd < 0 && errno != ENOENT && errno != ENOTDIR) opened.error = errno;
  return opened;
}

// The system's files and the granted folders are the same for every run:
// opened once, and kept open for the process's lifetime.
const RulePath& HeldRulePath(const std::string& path,
                             std::optional<bool> directory = std::nullopt) {
  static std::mutex mutex;
  static std::map<std::string, RulePath> held;
  std::lock_guard<std::mutex> lock(mutex);
  auto found = held.find(path);
  if (found == held.end()) found = held.emplace(path, OpenRulePath(path, directory)).first;
  return found->second;
}

bool AddRule(int ruleset, const RulePath& path, uint64_t rights, uint64_t handled) {
  if (path.error != 0) {
    errno = path.error;
    return false;
  }
  if (path.fd < 0) return true;
  if (!path.directory) rights &= kFileRights;
  landlock_path_beneath_attr rule{rights & handled, path.fd};
  return syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
}

// A path of this run alone, opened for its rule only.
bool AddRunRule(int ruleset, const std::string& path, bool directory, uint64_t rights,
                uint64_t handled) {
  const RulePath opened = OpenRulePath(path, directory);
  const bool added = AddRule(ruleset, opened, rights, handled);
  const int saved = errno;
  if (opened.fd >= 0) close(opened.fd);
  errno = saved;
  return added;
}

// Whether every folder above `path` lets others pass through, as the
// programs' user must to reach its request directory.
std::string FirstClosedFolder(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0 && !(info.st_mode & S_IXOTH)) return folder;
  }
  return "";
}

struct UserIds {
  uid_t uid;
  gid_t gid;
};

// The user's line of /etc/passwd, read straight from the file: the C
// library's lookup goes through its name services first, which costs a
// program started per request (webcraft-cgi) a tenth of a millisecond.
std::optional<UserIds> LocalUser(const std::string& name) {
  const std::optional<std::string> passwd = ReadFileText("/etc/passwd");
  if (!passwd) return std::nullopt;
  const std::string& text = *passwd;
  // name:password:uid:gid:...
  for (std::size_t line = 0; line < text.size();) {
    std::size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    const std::string_view entry(text.data() + line, end - line);
    line = end + 1;
    if (entry.size() <= name.size() || entry.substr(0, name.size()) != name ||
        entry[name.size()] != ':')
      continue;
    const std::size_t uid_at = entry.find(':', name.size() + 1);
    if (uid_at == std::string_view::npos) return std::nullopt;
    char* after = nullptr;
    const std::string fields(entry.substr(uid_at + 1));
    const unsigned long uid = std::strtoul(fields.c_str(), &after, 10);
    if (after == fields.c_str() || *after != ':') return std::nullopt;
    const char* gid_text = after + 1;
    const unsigned long gid = std::strtoul(gid_text, &after, 10);
    if (after == gid_text || (*after != ':' && *after != '\0')) return std::nullopt;
    return UserIds{static_cast<uid_t>(uid), static_cast<gid_t>(gid)};
  }
  return std::nullopt;
}

// The C library's other name services load shared libraries of the very C
// library a program was linked with, which a statically linked program
// (webcraft-cgi) cannot count on: a weak reference leaves them out of such a
// program, where it stays null, instead of linking them in broken.
#pragma weak getpwnam

bool OtherNameServices() { return getpwnam != nullptr; }

// A user of /etc/passwd, else of the system's other name services.
std::optional<UserIds> FindUser(const std::string& name) {
  if (std::optional<UserIds> local = LocalUser(name)) return local;
  if (!OtherNameServices()) return std::nullopt;
  const passwd* user = getpwnam(name.c_str());
  if (!user) return std::nullopt;
  return UserIds{user->pw_uid, user->pw_gid};
}

}  // namespace

std::string PrepareConfinement(Confinement& confinement, std::string* warning) {
  confinement.changeUser = geteuid() == 0;
  if (confinement.changeUser) {
    const std::optional<UserIds> user = FindUser(confinement.runAs);
    if (!user)
      return "no such user to run the programs as: " + confinement.runAs +
             (OtherNameServices() ? "" : " (users are looked up in /etc/passwd only)");
    if (user->uid == 0) return "the programs may not run as root: " + confinement.runAs;
    confinement.uid = user->uid;
    confinement.gid = user->gid;
    confinement.dropGroups = getgroups(0, nullptr) != 0;
  }
  for (const std::string& folder : confinement.programReads)
    if (folder.empty() || folder[0] != '/') return "not an absolute path: " + folder;
  confinement.landlockAbi = LandlockAbi();
  if (confinement.landlockAbi == 0) {
    if (confinement.requireConfinement)
      return "this kernel cannot confine the programs (no Landlock)";
    if (warning)
      *warning =
          "this kernel has no Landlock: the programs may read, write and connect "
          "wherever this server may";
  } else if (confinement.landlockAbi < 4 && !confinement.allowConnect) {
    if (confinement.requireConfinement)
      return "this kernel cannot keep the programs off the network (Landlock before ABI 4)";
    if (warning) *warning = "this kernel's Landlock cannot refuse network connections";
  }
  return "";
}

std::string ReachableByRunAsUser(const std::string& path, const Confinement& confinement) {
  if (!confinement.changeUser) return "";
  const std::string closed = FirstClosedFolder(path + "/");
  return closed.empty() ? ""
                        : closed + " does not let the programs' user " + confinement.runAs +
                              " through (it needs o+x)";
}

bool GrantRequestDir(int dir_fd, const Confinement& confinement) {
  if (!confinement.changeUser) return true;
  // Only a private directory of the caller's is given away, never a
  // folder that someone named by mistake.
  struct stat info {};
  if (fstat(dir_fd, &info) != 0 || info.st_uid != geteuid() || (info.st_mode & 0777) != 0700) {
    errno = EPERM;
    return false;
  }
  return fchown(dir_fd, confinement.uid, confinement.gid) == 0;
}

namespace {

int BuildRuleset(const Confinement& confinement, const std::string& program,
                 const std::string& program_dir, int request_dir_fd) {
  const int abi = confinement.landlockAbi;
  const uint64_t handled = HandledFs(abi);
  RulesetAttr attr{handled, 0, 0};
  if (abi >= 4)
    attr.handled_access_net = kNetBindTcp | (confinement.allowConnect ? 0 : kNetConnectTcp);
  if (abi >= 6) attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
  const std::size_t size = abi >= 6   ? sizeof attr
                           : abi >= 4 ? 2 * sizeof(uint64_t)
                                      : sizeof(uint64_t);
  const int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, size, 0));
  if (ruleset < 0) return -1;
  bool built = AddRunRule(ruleset, program, false,
                          LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE, handled) &&
               AddRunRule(ruleset, program_dir, true, kRead, handled) &&
               AddRule(ruleset, RulePath{request_dir_fd, true, 0}, RequestDirRights(abi), handled);
  static const struct {
    const char* path;
    bool directory;
    uint64_t rights;
  } kSystemFiles[] = {
      {"/dev/null", false, LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE},
      {"/dev/urandom", false, LANDLOCK_ACCESS_FS_READ_FILE},
      {"/etc/localtime", false, LANDLOCK_ACCESS_FS_READ_FILE},
      {"/usr/share/zoneinfo", true, kRead},
  };
  for (const auto& file : kSystemFiles)
    built =
        built && AddRule(ruleset, HeldRulePath(file.path, file.directory), file.rights, handled);
  for (const std::string& folder : confinement.programReads)
    built = built && AddRule(ruleset, HeldRulePath(folder), kReadAndRun, handled);
  if (!built) {
    const int saved = errno;
    close(ruleset);
    errno = saved;
    return -1;
  }
  return ruleset;
}

// Everything that a ruleset is built from, but the directory it is kept with.
std::string RulesetKey(const Confinement& confinement, const std::string& program,
                       const std::string& program_dir) {
  std::string key = program + '\n' + program_dir + '\n' + (confinement.allowConnect ? '1' : '0');
  for (const std::string& folder : confinement.programReads) key += '\n' + folder;
  return key;
}

}  // namespace

int RulesetFor(RequestDir& dir, const Confinement& confinement, const std::string& program,
               const std::string& program_dir, bool rebuild) {
  if (confinement.landlockAbi == 0) return -1;
  const std::string key = RulesetKey(confinement, program, program_dir);
  if (rebuild) dir.ForgetDescriptor(key);
  return dir.KeptDescriptor(
      key, [&] { return BuildRuleset(confinement, program, program_dir, dir.fd()); });
}

}  // namespace host
