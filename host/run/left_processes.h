// Processes that a server which ended without stopping left running: its
// programs, and whatever they split off, still holding the request
// directories they were given.
#ifndef WEBCRAFT_HOST_LEFT_PROCESSES_H_
#define WEBCRAFT_HOST_LEFT_PROCESSES_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace host {

/// The processes, other than this one, whose working directory, root or
/// any open descriptor lies at or beneath a path that starts with
/// `prefix` (an absolute path as the kernel resolves it). A process of
/// another user is seen only by root.
std::vector<pid_t> ProcessesHolding(const std::string& prefix);

/// Sends SIGKILL to each of `pids` and waits, at most two seconds, until
/// each has ended (a zombie has); answers how many were killed.
unsigned KillAndAwait(const std::vector<pid_t>& pids);

}  // namespace host

#endif  // WEBCRAFT_HOST_LEFT_PROCESSES_H_
