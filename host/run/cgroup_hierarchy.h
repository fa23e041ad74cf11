// Where the runs' cgroups go: the hierarchy found in the mount table, and
// this process's place in it, read once for the process's lifetime.
#ifndef WEBCRAFT_HOST_CGROUP_HIERARCHY_H_
#define WEBCRAFT_HOST_CGROUP_HIERARCHY_H_

#include <algorithm>
#include <string>
#include <string_view>

namespace host {

// Where the runs' cgroups are made, shared by every server and adapter of
// this system beneath the same cgroup, and what the hierarchy there offers.
struct RunsTree {
  std::string folder;    // "" when there is none to write to
  bool unified = false;  // version 2: made in place by clone3, ended by cgroup.kill
  bool capped = false;   // pids.max and pids.current: a cap, and zombies counted
};

/// Version 1's pids hierarchy where there is one (its cap and its cheap
/// moves), else the unified one; found at the first call.
const RunsTree& Runs();

/// Makes Runs take the unified hierarchy even where there is a version 1
/// one; call it before the first Runs.
void PreferUnifiedHierarchy();

// What the first Runs found left by servers and adapters that are gone.
struct StaleRuns {
  unsigned processes = 0;  // killed
  unsigned cgroups = 0;    // removed
};

/// Finds the hierarchy if need be (Runs), and answers what it found left
/// in it, once: a later call answers nothing more.
StaleRuns TakeStaleRuns();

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

}  // namespace host

#endif  // WEBCRAFT_HOST_CGROUP_HIERARCHY_H_
