#include "host/run/run_cgroup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

// Whether the cgroup holds no task at all: one read, where listing its
// members takes the kernel a list to make and sort.
bool NothingLeft(int current_fd) {
  char text[24];
  const ssize_t length = pread(current_fd, text, sizeof text - 1, 0);
  return length == 2 && text[0] == '0' && text[1] == '\n';
}

// The processes in the cgroup. The list is opened anew each time: an open
// one would answer what it held when it was first read.
std::vector<pid_t> Members(const std::string& path) {
  std::vector<pid_t> pids;
  std::ifstream list(path + "/cgroup.procs");
  for (pid_t pid; list >> pid;) pids.push_back(pid);
  return pids;
}

}  // namespace

// A cgroup of the pool, with its control files kept open.
struct CgroupSlot {
  std::string path;
  int limitFd = -1;    // pids.max
  int currentFd = -1;  // pids.current
  int tasksFd = -1;    // tasks
  std::string limit;     // what pids.max was last set to
  bool emptied = true;   // nothing of a run left in it
  bool spent = false;    // still counting killed processes: never used again

  // Written only when it changes: most runs of a server share their cap.
  bool SetLimit(const std::string& text) {
    if (text == limit) return true;
    if (write(limitFd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      limit.clear();
      return false;
    }
    limit = text;
    return true;
  }
};

namespace {

struct Pool {
  std::mutex mutex;
  std::vector<CgroupSlot*> free;
  unsigned long made = 0;
};

Pool& ThePool() {
  static Pool* pool = new Pool;  // its cgroups live as long as the process
  return *pool;
}

void CloseSlot(CgroupSlot* slot) {
  for (const int fd : {slot->limitFd, slot->currentFd, slot->tasksFd})
    if (fd >= 0) close(fd);
  rmdir(slot->path.c_str());
  delete slot;
}

// A new cgroup, or nullptr. It is kept for the process's lifetime: a cgroup
// costs its making once.
CgroupSlot* MakeSlot(unsigned long serial) {
  auto* slot = new CgroupSlot;
  slot->path = RunsFolder() + "/run-" + std::to_string(getpid()) + "-" + std::to_string(serial);
  if (mkdir(slot->path.c_str(), 0755) != 0) {
    delete slot;
    return nullptr;
  }
  slot->limitFd = open((slot->path + "/pids.max").c_str(), O_WRONLY | O_CLOEXEC);
  slot->currentFd = open((slot->path + "/pids.current").c_str(), O_RDONLY | O_CLOEXEC);
  slot->tasksFd = open((slot->path + "/tasks").c_str(), O_WRONLY | O_CLOEXEC);
  if (slot->limitFd < 0 || slot->currentFd < 0 || slot->tasksFd < 0) {
    CloseSlot(slot);
    return nullptr;
  }
  return slot;
}

std::string LimitText(uint64_t max_processes) {
  return max_processes > 0 ? std::to_string(max_processes) : "max";
}

}  // namespace

bool RunCgroup::Available() { return !RunsFolder().empty(); }

std::optional<RunCgroup> RunCgroup::Acquire(uint64_t max_processes) {
  if (!Available()) return std::nullopt;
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
  if (!slot->SetLimit(LimitText(max_processes))) {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.free.push_back(slot);
    return std::nullopt;
  }
  return RunCgroup(slot);
}

RunCgroup::RunCgroup(RunCgroup&& other) noexcept : slot_(other.slot_) {
  other.slot_ = nullptr;
}

RunCgroup::~RunCgroup() {
  if (!slot_) return;
  if (!slot_->emptied) KillAll();
  if (slot_->spent) {
    // Its folder goes once it holds nothing, at the latest when the next
    // server starts.
    CloseSlot(slot_);
    return;
  }
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  pool.free.push_back(slot_);
}

int RunCgroup::Spawn(const SpawnPlan& plan, pid_t& pid, int& pidfd) {
  SpawnPlan inside = plan;
  inside.cgroupTasksFd = slot_->tasksFd;
  slot_->emptied = false;
  return SpawnConfined(inside, pid, pidfd);
}

void RunCgroup::KillAll() {
  if (!slot_) return;
  if (NothingLeft(slot_->currentFd)) {
    slot_->emptied = true;
    return;
  }
  slot_->SetLimit("0");
  // Bounded, for a member the kernel is slow to let go of.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    const std::vector<pid_t> members = Members(slot_->path);
    if (members.empty()) break;
    if (std::chrono::steady_clock::now() > until) return;
    for (const pid_t pid : members) kill(pid, SIGKILL);
    std::this_thread::yield();
  }
  // A killed process still counts against the cap until its parent reaps
  // it, and one whose program had ended belongs to init by now, which may
  // take its time (or, in some containers, never come): a cgroup still
  // counting some would give its next run less than its cap, so it serves
  // no more runs.
  const auto reaped_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (!NothingLeft(slot_->currentFd)) {
    if (std::chrono::steady_clock::now() > reaped_by) {
      slot_->spent = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  slot_->emptied = true;
}

}  // namespace host
