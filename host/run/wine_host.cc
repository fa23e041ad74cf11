#include "host/run/wine_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "host/run/file_text.h"

namespace host {
namespace {

// Where Debian's and upstream's Wine put their 64-bit loader and server.
constexpr std::array<const char*, 3> kLoaders = {
    "/usr/lib/wine/wine64", "/usr/lib/x86_64-linux-gnu/wine/wine64", "/usr/bin/wine64"};
constexpr std::array<const char*, 3> kServers = {"/usr/lib/wine/wineserver64",
                                                 "/usr/lib/x86_64-linux-gnu/wine/wineserver64",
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
      return "cannot give the Wine prefix " + path +
             " to the programs' user: " + std::strerror(errno);
  } else if (errno != EEXIST) {
    return "cannot make the Wine prefix " + path + ": " + std::strerror(errno);
  }
  struct stat info {};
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

using Clock = std::chrono::steady_clock;

// A wineserver that cannot be started is not tried again for every request.
constexpr auto kRestartInterval = std::chrono::seconds(5);
// A stop ends the prefix within 2 seconds; the wineserver gets most of it to
// write the registry out, the rest goes to killing what still stays.
constexpr auto kServerExitWait = std::chrono::milliseconds(1200);
constexpr auto kKillWait = std::chrono::milliseconds(500);

bool HoldsEntry(std::string_view environment, std::string_view entry) {
  for (std::size_t at = 0; at < environment.size();) {
    const std::size_t end = std::min(environment.find('\0', at), environment.size());
    if (environment.substr(at, end - at) == entry) return true;
    at = end + 1;
  }
  return false;
}

std::string ExecutableOf(pid_t pid) {
  char path[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = readlink(link.c_str(), path, sizeof path);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "";
}

std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) != nullptr ? real : path;
}

int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// The kernel's mark of a task on its way out (PF_EXITING), which
// /proc/PID/stat shows among the task's flags.
constexpr unsigned long kTaskExiting = 0x4;

// Whether `pid` has begun to exit. A killed wineserver gives up its memory
// and closes its socket first and is reported ended only after, in a gap
// that a busy machine stretches to milliseconds: a program started in it
// finds no server to connect to, and Wine's client then starts one itself,
// inside the program's confinement, where it cannot run.
bool HasBegunToExit(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const std::optional<std::string> stat = ReadFileText(path.c_str());
  // The name, in parentheses, may hold anything: the fields follow its end.
  const std::size_t name_end = stat ? stat->rfind(')') : std::string::npos;
  if (name_end == std::string::npos) return true;
  char state = 0;
  unsigned long flags = 0;
  if (std::sscanf(stat->c_str() + name_end + 1, " %c %*d %*d %*d %*d %*d %lu", &state, &flags) != 2)
    return true;
  return state == 'Z' || state == 'X' || (flags & kTaskExiting) != 0;
}

// A zombie still answers kill(pid, 0); a pidfd says when it has ended, and
// while it does not, the pid is still the same process's to look up.
bool HasEnded(pid_t pid, int pidfd) {
  if (pidfd < 0) return (kill(pid, 0) != 0 && errno == ESRCH) || HasBegunToExit(pid);
  pollfd ended{pidfd, POLLIN, 0};
  return poll(&ended, 1, 0) != 0 || HasBegunToExit(pid);
}

void KillEach(const std::vector<pid_t>& pids, int signal) {
  for (const pid_t pid : pids) kill(pid, signal);
}

// Kills the processes that `find` finds (those in `except` aside) until
// none is left or `until` has passed; answers whether none is left.
template <typename Find>
bool KillUntilGone(const Find& find, const std::vector<pid_t>& except, Clock::time_point until) {
  for (;;) {
    std::vector<pid_t> left = find();
    left.erase(std::remove_if(left.begin(), left.end(),
                              [&](pid_t pid) {
                                return std::find(except.begin(), except.end(), pid) != except.end();
                              }),
               left.end());
    if (left.empty()) return true;
    if (Clock::now() > until) return false;
    KillEach(left, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

template <typename Find>
bool AwaitGone(const Find& find, Clock::time_point until) {
  while (!find().empty()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// Notes that Wine writes while it makes a new prefix, which say nothing
// wrong: the services start before their working folder exists, and the
// 32-bit half of Wine, which 64-bit programs never need, is not installed.
bool IsFirstStartNote(std::string_view line) {
  for (std::string_view note :
       {std::string_view("could not open working directory"), std::string_view("syswow64")}) {
    if (line.find(note) != std::string_view::npos) return true;
  }
  return false;
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = write(fd, text.data(), text.size());
    if (wrote <= 0 && errno != EINTR) return;
    if (wrote > 0) text.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

}  // namespace

// The wineserver this host keeps: which process it is, whether a new one
// is being started, and the reader of what Wine writes to its log.
struct WineHost::Keeper {
  std::mutex mutex;
  std::condition_variable restarted;
  bool restarting = false;
  Clock::time_point lastStart{};
  pid_t server = 0;  ///< 0: none runs; -1: one runs that could not be found
  int serverPidfd = -1;
  std::thread restarter;
  std::atomic<bool> stopping{false};

  int messagesRead = -1;   ///< what Wine's own processes write
  int messagesWrite = -1;  ///< their standard error
  std::thread messages;

  bool ServerRuns() const { return server < 0 || (server > 0 && !HasEnded(server, serverPidfd)); }

  // Waits, until `until` at most, for the followed server to have ended
  // for good. Only the thread that follows a new one calls it.
  void AwaitServerEnd(Clock::time_point until) const {
    if (serverPidfd < 0) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    pollfd ended{serverPidfd, POLLIN, 0};
    if (left.count() > 0) poll(&ended, 1, static_cast<int>(left.count()));
  }

  void Follow(pid_t pid) {
    std::lock_guard<std::mutex> hold(mutex);
    if (serverPidfd >= 0) close(serverPidfd);
    server = pid;
    serverPidfd = pid > 0 ? OpenPidfd(pid) : -1;
  }

  // Passes Wine's lines on to the log, line by line, but for the notes of a
  // first start, which are said once for all.
  void ForwardMessages() {
    std::string pending;
    bool toldOfNotes = false;
    char block[4096];
    while (!stopping) {
      pollfd readable{messagesRead, POLLIN, 0};
      if (poll(&readable, 1, 100) <= 0) continue;
      const ssize_t got = read(messagesRead, block, sizeof block);
      if (got <= 0) break;
      pending.append(block, static_cast<std::size_t>(got));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string_view line(pending.data(), end + 1);
        if (!IsFirstStartNote(line)) {
          WriteAll(STDERR_FILENO, line);
        } else if (!toldOfNotes) {
          WriteAll(STDERR_FILENO,
                   "wine: making a new prefix (its notes of missing working folders and "
                   "of no 32-bit Wine are expected, and left out)\n");
          toldOfNotes = true;
        }
        pending.erase(0, end + 1);
      }
    }
  }

  ~Keeper() {
    stopping = true;
    if (messages.joinable()) messages.join();
    for (int fd : {serverPidfd, messagesRead, messagesWrite})
      if (fd >= 0) close(fd);
  }
};

std::vector<pid_t> ProcessesOfPrefix(const std::string& prefix, uid_t owner) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  const std::string entry = "WINEPREFIX=" + prefix;
  while (const dirent* process = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(process->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string folder = std::string("/proc/") + process->d_name;
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || info.st_uid != owner) continue;
    const std::optional<std::string> environment = ReadFileText((folder + "/environ").c_str());
    if (environment && HoldsEntry(*environment, entry)) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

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
    : prefix_(std::move(prefix)),
      loader_(std::move(loader)),
      server_(std::move(server)),
      changeUser_(user.changeUser),
      uid_(user.uid),
      gid_(user.gid) {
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
    return std::string(
        "Windows programs need Wine (Debian's wine64 package), which is not installed");
  if (prefix.empty() || prefix.front() != '/')
    return "the Wine prefix must be an absolute path, not \"" + prefix + "\"";
  const uid_t owner = confinement.changeUser ? confinement.uid : geteuid();
  const gid_t group = confinement.changeUser ? confinement.gid : getegid();
  if (std::string error = MakePrivateDirectory(prefix, owner, group); !error.empty()) return error;
  std::unique_ptr<WineHost> host(new WineHost(prefix, loader, server, confinement));
  Keeper& keeper = *(host->keeper_ = std::make_unique<Keeper>());
  int messages[2];
  if (pipe2(messages, O_CLOEXEC) == 0) {
    keeper.messagesRead = messages[0];
    keeper.messagesWrite = messages[1];
    keeper.messages = std::thread([&keeper] { keeper.ForwardMessages(); });
  }
  // Whatever a server that did not stop cleanly left of the prefix goes
  // first: its wineserver would not be this host's to follow, and its
  // services may be stuck on a wineserver that is gone.
  host->EndPrefix();
  if (std::string error = host->StartServer(); !error.empty()) return error;
  return host;
}

std::variant<std::unique_ptr<WineHost>, std::string> WineHost::Attach(
    const std::string& prefix, const Confinement& confinement) {
  const std::string loader = FirstExecutable(kLoaders);
  const std::string server = FirstExecutable(kServers);
  if (loader.empty() || server.empty())
    return std::string(
        "Windows programs need Wine (Debian's wine64 package), which is not installed");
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
  if (!keeper_) return;
  keeper_->stopping = true;
  if (keeper_->restarter.joinable()) keeper_->restarter.join();
  EndPrefix();
}

// Only programs of Wine's own folders: a shell or a tool of the same user
// may name the prefix too, and is none of this host's to end.
std::vector<pid_t> WineHost::OwnProcesses() const {
  const uid_t owner = changeUser_ ? uid_ : geteuid();
  const std::string loaderFolder = FolderOf(RealPath(loader_));
  const std::string serverFolder = FolderOf(RealPath(server_));
  std::vector<pid_t> own;
  for (const pid_t pid : ProcessesOfPrefix(prefix_, owner)) {
    const std::string executable = ExecutableOf(pid);
    if (executable.rfind(loaderFolder, 0) == 0 || executable.rfind(serverFolder, 0) == 0)
      own.push_back(pid);
  }
  return own;
}

std::vector<pid_t> WineHost::ServersOf(const std::vector<pid_t>& processes) const {
  const std::string server = RealPath(server_);
  std::vector<pid_t> servers;
  for (const pid_t pid : processes) {
    if (ExecutableOf(pid) == server) servers.push_back(pid);
  }
  return servers;
}

// One started with -p outlives its last client. The services that wineboot
// starts belong to the prefix, not to any one request; a new prefix is made
// by the same wineboot.
std::string WineHost::StartServer() const {
  if (std::string error = RunTool({server_, "-p"}, std::chrono::minutes(1)); !error.empty())
    return "cannot start Wine's server for " + prefix_ + ": " + error;
  const std::vector<pid_t> servers = ServersOf(OwnProcesses());
  keeper_->Follow(servers.empty() ? -1 : servers.back());
  std::vector<std::string> boot = {loader_, "wineboot"};
  if (!HoldsPrefix(prefix_)) boot.push_back("--init");
  if (std::string error = RunTool(boot, std::chrono::minutes(3)); !error.empty())
    return "cannot ready the Wine prefix " + prefix_ + ": " + error;
  return "";
}

// The services neither end with their wineserver nor after it has died, so
// they are killed first; then the wineserver is asked to end, which writes
// the registry out (a new prefix is whole only then), and killed when it
// does not in time.
void WineHost::EndPrefix() const {
  const auto start = Clock::now();
  const auto own = [this] { return OwnProcesses(); };
  const std::vector<pid_t> servers = ServersOf(OwnProcesses());
  KillUntilGone(own, servers, start + kKillWait);
  KillEach(servers, SIGTERM);
  if (!AwaitGone(own, start + kServerExitWait)) KillUntilGone(own, {}, Clock::now() + kKillWait);
  // A dying server is no longer seen among them, yet holds the prefix's
  // lock until it has ended: one started before would find the prefix taken.
  keeper_->AwaitServerEnd(start + kServerExitWait + kKillWait);
  keeper_->Follow(0);
}

bool WineHost::AwaitServer(std::chrono::milliseconds wait) const {
  if (!keeper_) return true;  // attached: the caller has made sure of it
  Keeper& keeper = *keeper_;
  std::unique_lock<std::mutex> lock(keeper.mutex);
  if (!keeper.restarting && keeper.ServerRuns()) return true;
  if (!keeper.restarting) {
    if (keeper.stopping || Clock::now() - keeper.lastStart < kRestartInterval) return false;
    keeper.restarting = true;
    keeper.lastStart = Clock::now();
    if (keeper.restarter.joinable()) keeper.restarter.join();
    keeper.restarter = std::thread([this] {
      EndPrefix();
      const std::string error = StartServer();
      if (!error.empty() && !keeper_->stopping) WriteAll(STDERR_FILENO, "wine: " + error + "\n");
      std::lock_guard<std::mutex> done(keeper_->mutex);
      keeper_->restarting = false;
      keeper_->restarted.notify_all();
    });
  }
  keeper.restarted.wait_for(lock, wait, [&] { return !keeper.restarting; });
  return !keeper.restarting && keeper.ServerRuns();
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
  const int messages_fd = keeper_ ? keeper_->messagesWrite : -1;
  // The server's threads hold back the signals it waits for, and a mask
  // outlives exec: Wine's processes would then never see SIGTERM.
  sigset_t none;
  sigemptyset(&none);
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &by_default, nullptr);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    if (messages_fd >= 0) dup2(messages_fd, 2);
    if (chdir(prefix_.c_str()) != 0) _exit(127);
    if (changeUser_ && (setgroups(0, nullptr) != 0 || setresgid(gid_, gid_, gid_) != 0 ||
                        setresuid(uid_, uid_, uid_) != 0))
      _exit(126);
    execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    _exit(127);
  }
  if (null_fd >= 0) close(null_fd);
  if (pid < 0) return argv[0] + ": cannot start: " + std::strerror(errno);
  const auto until = Clock::now() + deadline;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    const bool stopping = keeper_ && keeper_->stopping;
    if (stopping || Clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return argv[0] + " " + argv[1] + (stopping ? ": stopped" : ": timed out");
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
