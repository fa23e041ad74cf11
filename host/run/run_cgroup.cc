#include "host/run/run_cgroup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

#include "host/run/file_text.h"

namespace host {
namespace {

// The pieces of `text` between the separators `any_of` names, empty ones
// left out, in order, until `each` answers true; whether one did.
template <typename Each>
bool AnyPiece(std::string_view text, std::string_view any_of, Each each) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find_first_of(any_of), text.size());
    if (end > 0 && each(text.substr(0, end))) return true;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return false;
}

// Whether the comma-separated `list` has `name` in it.
bool Names(std::string_view list, std::string_view name) {
  return AnyPiece(list, ",", [&](std::string_view listed) { return listed == name; });
}

// The `index`th of the words of `line` (from 0), or "".
std::string_view Word(std::string_view line, int index) {
  std::string_view found;
  AnyPiece(line, " ", [&](std::string_view word) {
    if (index-- > 0) return false;
    found = word;
    return true;
  });
  return found;
}

// The mount point of a cgroup hierarchy, from the mount table: the unified
// one (cgroup2), or a version 1 mount whose options name the controller.
std::string MountOf(const std::string& controller) {
  const std::string table = ReadFileText("/proc/self/mountinfo").value_or("");
  std::string_view mount_point;
  AnyPiece(table, "\n", [&](std::string_view line) {
    const std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) return false;
    const std::string_view tail = line.substr(dash + 3);
    const std::string_view type = Word(tail, 0);
    if (controller.empty() ? type != "cgroup2" : type != "cgroup" || !Names(Word(tail, 2), controller))
      return false;
    mount_point = Word(line.substr(0, dash), 4);
    return true;
  });
  return std::string(mount_point);
}

// This process's own place in a hierarchy ("" for the unified one, whose
// line lists no controller): the runs' cgroups go beneath it, so that
// whoever limits the server limits its programs too.
std::string OwnPath(const std::string& controller) {
  const std::string groups = ReadFileText("/proc/self/cgroup").value_or("");
  std::string_view path;
  AnyPiece(groups, "\n", [&](std::string_view line) {
    const std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    const std::string_view names = line.substr(first + 1, second - first - 1);
    if (controller.empty() ? line.substr(0, first) != "0" || !names.empty()
                           : !Names(names, controller))
      return false;
    path = line.substr(second + 1);
    return true;
  });
  return std::string(path);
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

// Where the runs' cgroups are made, shared by every server and adapter of
// this system beneath the same cgroup, and what the hierarchy there offers.
struct RunsTree {
  std::string folder;    // "" when there is none to write to
  bool unified = false;  // version 2: made in place by clone3, ended by cgroup.kill
  bool capped = false;   // pids.max and pids.current: a cap, and zombies counted
};

std::atomic<bool> prefer_unified{false};

// The folder "webcraft" beneath this process's cgroup in the hierarchy at
// `mount`, made if need be; "" when it cannot be ours.
std::string RunsFolderIn(const std::string& mount, const std::string& controller) {
  if (mount.empty()) return "";
  std::string own = OwnPath(controller);
  if (own == "/") own.clear();
  const std::string path = mount + own + "/webcraft";
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return "";
  if (access(path.c_str(), W_OK) != 0) return "";
  RemoveStaleCgroups(path);
  return path;
}

// Whether the file lists `word` among its words (a cgroup.controllers).
bool Lists(const std::string& file, std::string_view word) {
  const std::string words = ReadFileText(file.c_str()).value_or("");
  return AnyPiece(words, " \n", [&](std::string_view listed) { return listed == word; });
}

bool WriteText(const std::string& file, const std::string& text) {
  const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// The pids hierarchy of version 1: a cap, and a move that the new process
// makes itself.
RunsTree PidsTree() { return {RunsFolderIn(MountOf("pids"), "pids"), false, true}; }

// The unified hierarchy (cgroup.kill came with Linux 5.14), capped where
// this process's cgroup hands the pids controller on to its children. It
// is left as it is found: a cgroup with processes of its own may not hand
// controllers on, and the server's is not the server's to rearrange.
RunsTree UnifiedTree() {
  RunsTree tree;
  const std::string mount = MountOf("");
  if (mount.empty() || !CanSpawnIntoCgroup()) return tree;
  tree.folder = RunsFolderIn(mount, "");
  if (tree.folder.empty() || access((tree.folder + "/cgroup.kill").c_str(), W_OK) != 0) {
    tree.folder.clear();
    return tree;
  }
  tree.unified = true;
  tree.capped = Lists(tree.folder + "/cgroup.controllers", "pids") &&
                (Lists(tree.folder + "/cgroup.subtree_control", "pids") ||
                 WriteText(tree.folder + "/cgroup.subtree_control", "+pids"));
  return tree;
}

// Version 1's pids hierarchy where there is one (its cap and its cheap
// moves), else the unified one.
const RunsTree& Runs() {
  static const RunsTree tree = [] {
    if (!prefer_unified) {
      RunsTree pids = PidsTree();
      if (!pids.folder.empty()) return pids;
    }
    return UnifiedTree();
  }();
  return tree;
}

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
  std::string limit;     // what pids.max was last set to
  bool emptied = true;   // nothing of a run left in it
  bool spent = false;    // still counting killed processes: never used again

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
  for (const int fd : {slot->limitFd, slot->currentFd, slot->tasksFd, slot->dirFd,
                       slot->killFd, slot->eventsFd})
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

void RunCgroup::PreferUnified() { prefer_unified = true; }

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
