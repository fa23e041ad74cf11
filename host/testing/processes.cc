/*
 * Finds processes by scanning /proc for a name, and polls that scan every 20 ms until the name
 * appears or is gone. Nothing is remembered between calls, so a tag must be set apart from other
 * processes by its text alone.
 */
#include "host/testing/processes.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace host::testing {
namespace {

std::vector<pid_t> ProcessesNamed(const std::string& tag) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (const dirent* entry = readdir(proc)) {
    // Entries that are no process, such as "meminfo", turn into 0 and are skipped.
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::string name;
    // A process that ended since readdir leaves the name empty.
    std::getline(std::ifstream("/proc/" + std::string(entry->d_name) + "/comm"), name);
    if (name == tag) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

}  // namespace

std::string UniqueTag(const std::string& what) {
  // The kernel cuts names to 15 characters, and a longer tag would never compare equal. Keep
  // `what` short, as the cut takes the process id's last digits first.
  return (what + std::to_string(getpid())).substr(0, 15);
}

bool ProcessNamedWithin(const std::string& tag, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (ProcessesNamed(tag).empty()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool NoProcessNamedWithin(const std::string& tag, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const std::vector<pid_t> left = ProcessesNamed(tag);
    if (left.empty()) return true;
    // Checked after the scan, so even a wait of zero looks once.
    if (std::chrono::steady_clock::now() > until) {
      for (const pid_t pid : left) kill(pid, SIGKILL);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace host::testing
