#include "host/run/left_processes.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "host/run/file_text.h"

namespace host {
namespace {

bool LinkStartsWith(const std::string& link, const std::string& prefix) {
  char target[4096];
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  return length > 0 &&
         std::string_view(target, static_cast<std::size_t>(length)).substr(0, prefix.size()) ==
             prefix;
}

bool AnyDescriptorUnder(const std::string& process, const std::string& prefix) {
  DIR* fds = opendir((process + "/fd").c_str());
  if (!fds) return false;
  bool found = false;
  while (const dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    if ((found = LinkStartsWith(process + "/fd/" + entry->d_name, prefix))) break;
  }
  closedir(fds);
  return found;
}

// Gone, or a zombie that no longer holds anything.
bool Ended(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  const std::string stat =
      ReadFileText(("/proc/" + std::to_string(pid) + "/stat").c_str()).value_or("");
  const std::size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || stat.compare(name_end + 1, 3, " Z ") == 0;
}

}  // namespace

std::vector<pid_t> ProcessesHolding(const std::string& prefix) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  const pid_t self = getpid();
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0 || pid == self) continue;
    const std::string process = std::string("/proc/") + entry->d_name;
    if (LinkStartsWith(process + "/cwd", prefix) || LinkStartsWith(process + "/root", prefix) ||
        AnyDescriptorUnder(process, prefix))
      found.push_back(pid);
  }
  closedir(proc);
  return found;
}

unsigned KillAndAwait(const std::vector<pid_t>& pids) {
  unsigned killed = 0;
  for (const pid_t pid : pids) killed += kill(pid, SIGKILL) == 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (const pid_t pid : pids) {
    while (!Ended(pid) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return killed;
}

}  // namespace host
