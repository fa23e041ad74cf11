#include "host/run/run_cgroup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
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
    return access(path.c_str(), W_OK) == 0 ? path : std::string();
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

std::vector<pid_t> Members(const std::string& path) {
  std::vector<pid_t> pids;
  std::ifstream list(path + "/cgroup.procs");
  for (pid_t pid; list >> pid;) pids.push_back(pid);
  return pids;
}

}  // namespace

bool RunCgroup::Available() { return !RunsFolder().empty(); }

std::optional<RunCgroup> RunCgroup::Create(uint64_t max_processes) {
  if (RunsFolder().empty()) return std::nullopt;
  static std::atomic<unsigned long> serial{0};
  const std::string path = RunsFolder() + "/run-" + std::to_string(getpid()) + "-" +
                           std::to_string(serial.fetch_add(1));
  if (mkdir(path.c_str(), 0755) != 0) return std::nullopt;
  const int fd = open((path + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
  const std::string cap = max_processes > 0 ? std::to_string(max_processes) : "max";
  if (fd < 0 || !WriteText(path + "/pids.max", cap)) {
    if (fd >= 0) close(fd);
    rmdir(path.c_str());
    return std::nullopt;
  }
  return RunCgroup(path, fd);
}

RunCgroup::RunCgroup(RunCgroup&& other) noexcept
    : path_(std::move(other.path_)), join_fd_(other.join_fd_) {
  other.path_.clear();
  other.join_fd_ = -1;
}

RunCgroup::~RunCgroup() {
  if (join_fd_ >= 0) close(join_fd_);
  if (path_.empty()) return;
  // A killed process leaves the cgroup only once the kernel has torn it
  // down, a moment after the signal.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (rmdir(path_.c_str()) != 0 && errno == EBUSY &&
         std::chrono::steady_clock::now() < until) {
    KillAll();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void RunCgroup::KillAll() {
  if (path_.empty()) return;
  WriteText(path_ + "/pids.max", "0");
  // Bounded, for a member the kernel is slow to let go of.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    const std::vector<pid_t> members = Members(path_);
    if (members.empty() || std::chrono::steady_clock::now() > until) return;
    for (const pid_t pid : members) kill(pid, SIGKILL);
    std::this_thread::yield();
  }
}

}  // namespace host
