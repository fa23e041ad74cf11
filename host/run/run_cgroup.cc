#include "host/run/run_cgroup.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace host {
namespace {

// The pids hierarchy's mount point, from the mount table: a cgroup (v1)
// mount whose options name the controller.
std::string PidsMount() {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream fields(line.substr(0, dash)), tail(line.substr(dash + 3));
    std::string id, parent, device, root, mount_point, type, source, options;
    fields >> id >> parent >> device >> root >> mount_point;
    tail >> type >> source >> options;
    if (type != "cgroup") continue;
    std::istringstream names(options);
    for (std::string name; std::getline(names, name, ',');)
      if (name == "pids") return mount_point;
  }
  return "";
}

// This process's own place in the pids hierarchy: the runs' cgroups go
// beneath it, so that whoever limits the server limits its programs too.
std::string OwnPidsPath() {
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  while (std::getline(groups, line)) {
    const std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (second == std::string::npos) continue;
    std::istringstream names(line.substr(first + 1, second - first - 1));
    for (std::string name; std::getline(names, name, ',');)
      if (name == "pids") return line.substr(second + 1);
  }
  return "";
}

// Cgroups "run-PID-N" of processes that are gone: empty once their threads
// ended, and removed by whoever comes next.
void RemoveStaleCgroups(const std::string& folder) {
  DIR* listing = opendir(folder.c_str());
  if (!listing) return;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.rfind("run-", 0) != 0) continue;
    const pid_t owner = static_cast<pid_t>(std::atoi(name.c_str() + 4));
    if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH) rmdir((folder + "/" + name).c_str());
  }
  closedir(listing);
}

// The folder under which the runs' cgroups are made, shared by every server
// and adapter of this system; "" when there is none to write to.
const std::string& RunsFolder() {
  static const std::string folder = [] {
    const std::string mount = PidsMount();
    if (mount.empty()) return std::string();
    std::string own = OwnPidsPath();
    if (own == "/") own.clear();
    std::string path = mount + own + "/webcraft";
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return std::string();
    if (access(path.c_str(), W_OK) != 0) return std::string();
    RemoveStaleCgroups(path);
    return path;
  }();
  return folder;
}

bool WriteText(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// Sets a cgroup's limit through its open pids.max.
bool SetLimit(int fd, const std::string& text) {
  return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Whether the cgroup holds no task but its starter thread: one read, where
// listing its members takes the kernel a list to make and sort.
bool OnlyStarterLeft(int current_fd) {
  char text[24];
  const ssize_t length = pread(current_fd, text, sizeof text - 1, 0);
  return length == 2 && text[0] == '1' && text[1] == '\n';
}

// The processes in the cgroup other than this one, whose starter thread
// lives there. The list is opened anew each time: an open one would answer
// what it held when it was first read.
std::vector<pid_t> OtherMembers(const std::string& path) {
  std::vector<pid_t> pids;
  std::ifstream list(path + "/cgroup.procs");
  for (pid_t pid; list >> pid;)
    if (pid != getpid()) pids.push_back(pid);
  return pids;
}

}  // namespace

// The handoff between a run's thread and its cgroup's thread. A sleeping
// thread's wake-up costs tens of microseconds when its core has gone idle,
// which is a tenth of a short run. So the cgroup's thread is woken as soon
// as a run takes its cgroup, while the run still makes its rules ready, and
// each side then waits by yielding its core (taking nothing from a busy
// server's other threads) for about as long as the other's part usually
// takes, and only then sleeps.
class Handoff {
 public:
  enum State : uint32_t {
    kIdle,   // no run holds the cgroup
    kReady,  // a run holds it and will soon ask for a start
    kAsked,  // the start is asked
    kDone,   // ...and done
  };

  /// Sets `state` and wakes whoever waits for it.
  void Set(State state) {
    state_.store(state, std::memory_order_release);
    syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
  }
  /// Sets `state` for no one waiting for it.
  void Store(State state) { state_.store(state, std::memory_order_release); }

  /// Returns once the state is one that `wanted` accepts.
  template <typename Wanted>
  void Await(Wanted wanted, std::chrono::microseconds spin) const {
    const auto until = std::chrono::steady_clock::now() + spin;
    while (!wanted(Load()) && std::chrono::steady_clock::now() < until) sched_yield();
    for (State seen; !wanted(seen = Load());)
      syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
  }
  void Await(State wanted, std::chrono::microseconds spin) const {
    Await([wanted](State state) { return state == wanted; }, spin);
  }

 private:
  State Load() const { return static_cast<State>(state_.load(std::memory_order_acquire)); }
  std::atomic<uint32_t> state_{kIdle};
};

// About the time from a run taking its cgroup to its asking for the start,
// and from there to the program's exec.
constexpr std::chrono::microseconds kPrepareSpin{1000};
constexpr std::chrono::microseconds kStartSpin{1000};

// A cgroup and the thread of ours that lives in it and starts its programs.
struct CgroupSlot {
  std::string path;
  int limitFd = -1;    // pids.max, kept open
  int currentFd = -1;  // pids.current, kept open
  std::mutex mutex;  // guards `joined` and `failed`, the thread's move
  std::condition_variable moved;
  bool joined = false;  // the thread has moved in (or failed to: `failed`)
  bool failed = false;
  Handoff handoff;
  const SpawnPlan* plan = nullptr;  // a start asked of the thread...
  pid_t pid = -1;                   // ...and what came of it
  int pidfd = -1;
  int error = 0;
  bool emptied = true;  // nothing of a run left in it

  void Serve() {
    const bool in = WriteText(path + "/tasks", "0");
    {
      std::lock_guard<std::mutex> lock(mutex);
      joined = true;
      failed = !in;
      moved.notify_all();
    }
    if (!in) return;
    for (;;) {
      handoff.Await([](Handoff::State state) { return state == Handoff::kReady || state == Handoff::kAsked; },
                    std::chrono::microseconds{0});
      handoff.Await(Handoff::kAsked, kPrepareSpin);
      error = SpawnConfined(*plan, pid, pidfd);
      handoff.Set(Handoff::kDone);
    }
  }
};

namespace {

struct Pool {
  std::mutex mutex;
  std::vector<CgroupSlot*> free;
  unsigned long made = 0;
};

Pool& ThePool() {
  static Pool* pool = new Pool;  // its threads live as long as the process
  return *pool;
}

// A new cgroup with its thread, or nullptr. The slot and thread are kept
// for the process's lifetime: a cgroup costs its making once.
CgroupSlot* MakeSlot(unsigned long serial) {
  auto* slot = new CgroupSlot;
  slot->path = RunsFolder() + "/run-" + std::to_string(getpid()) + "-" + std::to_string(serial);
  if (mkdir(slot->path.c_str(), 0755) != 0) {
    delete slot;
    return nullptr;
  }
  slot->limitFd = open((slot->path + "/pids.max").c_str(), O_WRONLY | O_CLOEXEC);
  slot->currentFd = open((slot->path + "/pids.current").c_str(), O_RDONLY | O_CLOEXEC);
  if (slot->limitFd < 0 || slot->currentFd < 0) {
    if (slot->limitFd >= 0) close(slot->limitFd);
    if (slot->currentFd >= 0) close(slot->currentFd);
    rmdir(slot->path.c_str());
    delete slot;
    return nullptr;
  }
  std::thread(&CgroupSlot::Serve, slot).detach();
  std::unique_lock<std::mutex> lock(slot->mutex);
  slot->moved.wait(lock, [slot] { return slot->joined; });
  if (slot->failed) {
    lock.unlock();
    close(slot->limitFd);
    close(slot->currentFd);
    rmdir(slot->path.c_str());
    return nullptr;  // the thread has ended; the slot is left, unused
  }
  return slot;
}

}  // namespace

bool RunCgroup::Available() { return !RunsFolder().empty(); }

std::optional<RunCgroup> RunCgroup::Acquire(uint64_t max_processes) {
  if (RunsFolder().empty()) return std::nullopt;
  Pool& pool = ThePool();
  CgroupSlot* slot = nullptr;
  unsigned long serial = 0;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (!pool.free.empty()) {
      slot = pool.free.back();
      pool.free.pop_back();
    } else {
      serial = pool.made++;
    }
  }
  if (!slot) slot = MakeSlot(serial);
  if (!slot) return std::nullopt;
  // One more than the run's own: the starter thread counts too.
  const std::string cap = max_processes > 0 ? std::to_string(max_processes + 1) : "max";
  if (!SetLimit(slot->limitFd, cap)) {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.free.push_back(slot);
    return std::nullopt;
  }
  slot->handoff.Set(Handoff::kReady);
  return RunCgroup(slot);
}

RunCgroup::RunCgroup(RunCgroup&& other) noexcept : slot_(other.slot_) { other.slot_ = nullptr; }

RunCgroup::~RunCgroup() {
  if (!slot_) return;
  if (!slot_->emptied) KillAll();
  slot_->handoff.Store(Handoff::kIdle);
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  pool.free.push_back(slot_);
}

int RunCgroup::Spawn(const SpawnPlan& plan, pid_t& pid, int& pidfd) {
  slot_->emptied = false;
  slot_->plan = &plan;
  slot_->handoff.Set(Handoff::kAsked);
  slot_->handoff.Await(Handoff::kDone, kStartSpin);
  pid = slot_->pid;
  pidfd = slot_->pidfd;
  return slot_->error;
}

void RunCgroup::KillAll() {
  if (!slot_) return;
  if (OnlyStarterLeft(slot_->currentFd)) {
    slot_->emptied = true;
    return;
  }
  SetLimit(slot_->limitFd, "0");
  // Bounded, for a member the kernel is slow to let go of.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    const std::vector<pid_t> members = OtherMembers(slot_->path);
    if (members.empty()) break;
    if (std::chrono::steady_clock::now() > until) return;
    for (const pid_t pid : members) kill(pid, SIGKILL);
    std::this_thread::yield();
  }
  slot_->emptied = true;
}

}  // namespace host
