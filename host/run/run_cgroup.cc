#include "host/run/run_cgroup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/run/cgroup_hierarchy.h"
#include "host/run/file_text.h"

namespace host {
namespace {

// The processes in the cgroup. The list is opened anew each time: an open
// one would answer what it held when it was first read.
std::vector<pid_t> Members(const std::string& path) {
  std::vector<pid_t> pids;
  const std::string list = ReadFileText((path + "/cgroup.procs").c_str()).value_or("");
  AnyPiece(list, "\n", [&](std::string_view pid) {
    pid_t number = 0;
    if (std::from_chars(pid.data(), pid.data() + pid.size(), number).ec == std::errc{})
      pids.push_back(number);
    return false;
  });
  return pids;
}

// Whether the control file open as `fd` starts with `text`: one read, where
// listing a cgroup's members takes the kernel a list to make and sort.
bool Reads(int fd, std::string_view text) {
  char read_text[32];
  const ssize_t length = pread(fd, read_text, sizeof read_text, 0);
  return length >= static_cast<ssize_t>(text.size()) &&
         std::string_view(read_text, text.size()) == text;
}

}  // namespace

// A cgroup of the pool, with its control files kept open: those of the
// pids controller where the runs have it, the tasks file in version 1, the
// folder itself and cgroup.kill and cgroup.events in the unified hierarchy.
struct CgroupSlot {
  std::string path;
  int limitFd = -1;    // pids.max
  int currentFd = -1;  // pids.current
  int tasksFd = -1;    // tasks
  int dirFd = -1;
  int killFd = -1;
  int eventsFd = -1;
  std::string limit;    // what pids.max was last set to
  bool emptied = true;  // nothing of a run left in it
  bool spent = false;   // still counting killed processes: never used again

  // Written only when it changes: most runs of a server share their cap.
  bool SetLimit(const std::string& text) {
    if (limitFd < 0 || text == limit) return true;
    if (write(limitFd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      limit.clear();
      return false;
    }
    limit = text;
    return true;
  }

  // No process in it, also none that has ended but is not yet reaped where
  // the cap counts those.
  bool NothingLeft() const {
    return currentFd >= 0 ? Reads(currentFd, "0\n") : Reads(eventsFd, "populated 0\n");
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
  for (const int fd :
       {slot->limitFd, slot->currentFd, slot->tasksFd, slot->dirFd, slot->killFd, slot->eventsFd})
    if (fd >= 0) close(fd);
  rmdir(slot->path.c_str());
  delete slot;
}

int OpenIn(const CgroupSlot& slot, const char* name, int flags) {
  return open((slot.path + "/" + name).c_str(), flags | O_CLOEXEC);
}

// A new cgroup, or nullptr. It is kept for the process's lifetime: a cgroup
// costs its making once.
CgroupSlot* MakeSlot(unsigned long serial) {
  const RunsTree& runs = Runs();
  auto* slot = new CgroupSlot;
  slot->path = runs.folder + "/run-" + std::to_string(getpid()) + "-" + std::to_string(serial);
  if (mkdir(slot->path.c_str(), 0755) != 0) {
    delete slot;
    return nullptr;
  }
  if (runs.capped) {
    slot->limitFd = OpenIn(*slot, "pids.max", O_WRONLY);
    slot->currentFd = OpenIn(*slot, "pids.current", O_RDONLY);
  }
  if (runs.unified) {
    slot->dirFd = open(slot->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    slot->killFd = OpenIn(*slot, "cgroup.kill", O_WRONLY);
    slot->eventsFd = OpenIn(*slot, "cgroup.events", O_RDONLY);
  } else {
    slot->tasksFd = OpenIn(*slot, "tasks", O_WRONLY);
  }
  const bool opened = (!runs.capped || (slot->limitFd >= 0 && slot->currentFd >= 0)) &&
                      (runs.unified ? slot->dirFd >= 0 && slot->killFd >= 0 && slot->eventsFd >= 0
                                    : slot->tasksFd >= 0);
  if (!opened) {
    CloseSlot(slot);
    return nullptr;
  }
  return slot;
}

std::string LimitText(uint64_t max_processes) {
  return max_processes > 0 ? std::to_string(max_processes) : "max";
}

}  // namespace

bool RunCgroup::Available() { return !Runs().folder.empty(); }

bool RunCgroup::Capped() { return Available() && Runs().capped; }

void RunCgroup::PreferUnified() { PreferUnifiedHierarchy(); }

void RunCgroup::ReleaseIdle() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  for (CgroupSlot* slot : pool.free) CloseSlot(slot);
  pool.free.clear();
}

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

RunCgroup::RunCgroup(RunCgroup&& other) noexcept : slot_(other.slot_) { other.slot_ = nullptr; }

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
  inside.cgroupDirFd = slot_->dirFd;
  slot_->emptied = false;
  return SpawnConfined(inside, pid, pidfd);
}

namespace {

// Every member killed: at once by the kernel in the unified hierarchy; in
// version 1, forks stopped by a cap of 0, member by member until none is
// left. False when some are still there after two seconds.
bool KillMembers(CgroupSlot& slot) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  if (slot.killFd >= 0) {
    if (write(slot.killFd, "1", 1) != 1) return false;
    for (int round = 0; !Reads(slot.eventsFd, "populated 0\n"); ++round) {
      if (std::chrono::steady_clock::now() > until) return false;
      if (round < 100) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return true;
  }
  slot.SetLimit("0");
  for (;;) {
    const std::vector<pid_t> members = Members(slot.path);
    if (members.empty()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    for (const pid_t pid : members) kill(pid, SIGKILL);
    std::this_thread::yield();
  }
}

}  // namespace

void RunCgroup::KillAll() {
  if (!slot_) return;
  if (slot_->NothingLeft()) {
    slot_->emptied = true;
    return;
  }
  if (!KillMembers(*slot_)) return;
  // A killed process still counts against the cap until its parent reaps
  // it, and one whose program had ended belongs to init by now, which may
  // take its time (or, in some containers, never come): a cgroup still
  // counting some would give its next run less than its cap, so it serves
  // no more runs.
  const auto reaped_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (!slot_->NothingLeft()) {
    if (std::chrono::steady_clock::now() > reaped_by) {
      slot_->spent = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  slot_->emptied = true;
}

}  // namespace host
