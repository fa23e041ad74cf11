#include "host/run/wine_host.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace host {
namespace {

// Where Debian's and upstream's Wine put their 64-bit loader and server.
constexpr std::array<const char*, 3> kLoaders = {
    "/usr/lib/wine/wine64", "/usr/lib/x86_64-linux-gnu/wine/wine64", "/usr/bin/wine64"};
constexpr std::array<const char*, 3> kServers = {
    "/usr/lib/wine/wineserver64", "/usr/lib/x86_64-linux-gnu/wine/wineserver64",
    "/usr/bin/wineserver"};

template <std::size_t N>
std::string FirstExecutable(const std::array<const char*, N>& candidates) {
  for (const char* path : candidates) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

bool ReadAt(int fd, off_t offset, void* into, std::size_t size) {
  return pread(fd, into, size, offset) == static_cast<ssize_t>(size);
}

// Wine runs a prefix only for the user who owns it: the programs' user.
std::string MakePrivateDirectory(const std::string& path, uid_t owner, gid_t group) {
  if (mkdir(path.c_str(), 0700) == 0) {
    if (owner != geteuid() && chown(path.c_str(), owner, group) != 0)
      return "cannot give the Wine prefix " + path + " to the programs' user: " +
             std::strerror(errno);
  } else if (errno != EEXIST) {
    return "cannot make the Wine prefix " + path + ": " + std::strerror(errno);
  }
  struct stat info{};
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != owner)
    return "the Wine prefix " + path + " is not a directory of the programs' user";
  return "";
}

std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

bool HoldsPrefix(const std::string& prefix) {
  return access((prefix + "/system.reg").c_str(), F_OK) == 0;
}

}  // namespace

bool IsWindowsExecutable(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char mz[2] = {};
  uint32_t pe_offset = 0;
  char pe[4] = {};
  const bool is_pe = ReadAt(fd, 0, mz, sizeof mz) && std::memcmp(mz, "MZ", 2) == 0 &&
                     ReadAt(fd, 0x3c, &pe_offset, sizeof pe_offset) &&
                     ReadAt(fd, pe_offset, pe, sizeof pe) && std::memcmp(pe, "PE\0\0", 4) == 0;
  close(fd);
  return is_pe;
}

WineHost::WineHost(std::string prefix, std::string loader, std::string server,
                   const Confinement& user)
    : prefix_(std::move(prefix)), loader_(std::move(loader)), server_(std::move(server)),
      changeUser_(user.changeUser), uid_(user.uid), gid_(user.gid) {
  environment_ = {"WINEPREFIX=" + prefix_, "WINELOADER=" + loader_, "WINEDEBUG=-all",
                  // No Mono or Gecko installer, which would ask for a display,
                  // and no debugger for a program that crashes: the crash
                  // ends its run, as it does natively.
                  "WINEDLLOVERRIDES=mscoree,mshtml=;winedbg.exe=d"};
}

std::variant<std::unique_ptr<WineHost>, std::string> WineHost::Start(
    const std::string& prefix, const Confinement& confinement) {
  const std::string loader = FirstExecutable(kLoaders);
  const std::string server = FirstExecutable(kServers);
  if (loader.empty() || server.empty())
    return std::string("Windows programs need Wine (Debian's wine64 package), which is not installed");
  if (prefix.empty() || prefix.front() != '/')
    return "the Wine prefix must be an absolute path, not \"" + prefix + "\"";
  const uid_t owner = confinement.changeUser ? confinement.uid : geteuid();
  const gid_t group = confinement.changeUser ? confinement.gid : getegid();
  if (std::string error = MakePrivateDirectory(prefix, owner, group); !error.empty()) return error;
  std::unique_ptr<WineHost> host(new WineHost(prefix, loader, server, confinement));
  // A wineserver left by a server that did not stop cleanly would not stay;
  // one started with -p outlives its last client. The services that
  // wineboot starts belong to the prefix, not to any one request.
  host->RunTool({server, "-k"}, std::chrono::seconds(30));
  host->RunTool({server, "-w"}, std::chrono::seconds(30));
  if (std::string error = host->RunTool({server, "-p"}, std::chrono::minutes(1)); !error.empty())
    return "cannot start Wine's server for " + prefix + ": " + error;
  host->started_ = true;
  std::vector<std::string> boot = {loader, "wineboot"};
  if (!HoldsPrefix(prefix)) boot.push_back("--init");
  if (std::string error = host->RunTool(boot, std::chrono::minutes(3)); !error.empty())
    return "cannot ready the Wine prefix " + prefix + ": " + error;
  host->started_ = true;
  return host;
}

std::variant<std::unique_ptr<WineHost>, std::string> WineHost::Attach(
    const std::string& prefix, const Confinement& confinement) {
  const std::string loader = FirstExecutable(kLoaders);
  const std::string server = FirstExecutable(kServers);
  if (loader.empty() || server.empty())
    return std::string("Windows programs need Wine (Debian's wine64 package), which is not installed");
  if (prefix.empty() || prefix.front() != '/' || !HoldsPrefix(prefix))
    return "no Wine prefix at \"" + prefix + "\" (make one with webcraft-serve or wineboot)";
  std::unique_ptr<WineHost> host(new WineHost(prefix, loader, server, confinement));
  // A confined program cannot start the prefix's server itself. One started
  // here, before the caller reaps its program's orphans, stays for the
  // requests after this one, with the services that wineboot starts; status
  // 2 says that one is running already.
  const std::string started = host->RunTool({server, "-p"}, std::chrono::minutes(1));
  if (started.empty()) {
    if (std::string error = host->RunTool({loader, "wineboot"}, std::chrono::minutes(1));
        !error.empty())
      return "cannot ready the Wine prefix " + prefix + ": " + error;
  } else if (started.find(": exit 2") == std::string::npos) {
    return "cannot start Wine's server for " + prefix + ": " + started;
  }
  return host;
}

WineHost::~WineHost() {
  if (started_) RunTool({server_, "-k"}, std::chrono::seconds(30));
}

// Wine's own tools are the server's, not a request's: they run unconfined
// but for the user, and the wineserver they leave must stay, so they get
// neither a cgroup nor a process group that is killed after them.
std::string WineHost::RunTool(const std::vector<std::string>& argv,
                              std::chrono::milliseconds deadline) const {
  std::vector<std::string> args = argv;
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin"};
  env.insert(env.end(), environment_.begin(), environment_.end());
  std::vector<char*> arg_pointers = PointersTo(args), env_pointers = PointersTo(env);
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    if (chdir(prefix_.c_str()) != 0) _exit(127);
    if (changeUser_ && (setgroups(0, nullptr) != 0 || setresgid(gid_, gid_, gid_) != 0 ||
                        setresuid(uid_, uid_, uid_) != 0))
      _exit(126);
    execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    _exit(127);
  }
  if (null_fd >= 0) close(null_fd);
  if (pid < 0) return argv[0] + ": cannot start: " + std::strerror(errno);
  const auto until = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return argv[0] + " " + argv[1] + ": timed out";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return argv[0] + " " + argv[1] + ": " +
         (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                            : "signal " + std::to_string(WTERMSIG(status)));
}

Command WineHost::CommandFor(const std::string& program, const std::string& arguments) const {
  return Command{{loader_, program, arguments}, environment_, program};
}

RunLimits WineHost::LimitsFor(const RunLimits& limits) const {
  RunLimits wine = limits;
  // Wine maps its reserved areas at once: some gigabytes of address space.
  if (wine.maxAddressSpace != 0 && wine.maxAddressSpace < (16ull << 30))
    wine.maxAddressSpace = 16ull << 30;
  std::vector<std::string>& reads = wine.confinement.programReads;
  for (const char* folder : {"/usr", "/etc", "/proc"}) reads.push_back(folder);
  reads.push_back(prefix_);
  return wine;
}

}  // namespace host
