#include "host/run/cgroup_hierarchy.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/run/confined_spawn.h"
#include "host/run/file_text.h"

namespace host {
namespace {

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
    if (controller.empty() ? type != "cgroup2"
                           : type != "cgroup" || !Names(Word(tail, 2), controller))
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

bool WriteText(const std::string& file, const std::string& text) {
  const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

std::atomic<unsigned> left_processes{0};
std::atomic<unsigned> left_cgroups{0};

// Kills what is left in the cgroup at `path` and removes it, within two
// seconds: forks are stopped first (a cap of 0), so that nothing can slip
// out between the listing and the kill. Answers how many were killed.
unsigned EmptyCgroup(const std::string& path) {
  WriteText(path + "/pids.max", "0");
  WriteText(path + "/cgroup.kill", "1");
  std::vector<pid_t> killed;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (rmdir(path.c_str()) != 0 && errno == EBUSY && std::chrono::steady_clock::now() < until) {
    const std::string members = ReadFileText((path + "/cgroup.procs").c_str()).value_or("");
    AnyPiece(members, "\n", [&](std::string_view text) {
      const pid_t pid = static_cast<pid_t>(std::atoi(std::string(text).c_str()));
      if (pid > 0 && kill(pid, SIGKILL) == 0 &&
          std::find(killed.begin(), killed.end(), pid) == killed.end())
        killed.push_back(pid);
      return false;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return static_cast<unsigned>(killed.size());
}

// Cgroups "run-PID-N" of processes that are gone, with whatever their runs
// left in them: a server killed amid its runs leaves those that its
// programs split off. Whoever comes next ends them and removes the cgroups.
void ClearStaleCgroups(const std::string& folder) {
  DIR* listing = opendir(folder.c_str());
  if (!listing) return;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.rfind("run-", 0) != 0) continue;
    const pid_t owner = static_cast<pid_t>(std::atoi(name.c_str() + 4));
    if (owner <= 0 || kill(owner, 0) == 0 || errno != ESRCH) continue;
    const std::string path = folder + "/" + name;
    left_processes += EmptyCgroup(path);
    if (access(path.c_str(), F_OK) != 0) ++left_cgroups;
  }
  closedir(listing);
}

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
  ClearStaleCgroups(path);
  return path;
}

// Whether the file lists `word` among its words (a cgroup.controllers).
bool Lists(const std::string& file, std::string_view word) {
  const std::string words = ReadFileText(file.c_str()).value_or("");
  return AnyPiece(words, " \n", [&](std::string_view listed) { return listed == word; });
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

}  // namespace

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

void PreferUnifiedHierarchy() { prefer_unified = true; }

StaleRuns TakeStaleRuns() {
  Runs();
  return {left_processes.exchange(0), left_cgroups.exchange(0)};
}

}  // namespace host
