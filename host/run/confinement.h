// What a gateway program may do while it runs: the files it may read and
// write, whether it may open network connections, how many processes it may
// have and as which user it runs. Every caller of RunProgram fills these
// settings from its own flags and prepares them once with
// PrepareConfinement before the first run.
#ifndef WEBCRAFT_HOST_CONFINEMENT_H_
#define WEBCRAFT_HOST_CONFINEMENT_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/run/request_dir.h"

namespace host {

struct Confinement {
  /// Folders (or files) the program may read and run, beyond its own
  /// program file and folder, its request directory and the few system
  /// files every program needs.
  std::vector<std::string> programReads;
  /// Outbound TCP connections; binding a port is refused either way.
  bool allowConnect = false;
  /// Refuse to start when the kernel cannot confine the file system and
  /// network, instead of warning once and running programs unconfined.
  bool requireConfinement = false;
  /// The user the programs run as when the server runs as root.
  std::string runAs = "nobody";
  /// Whether each run gets a cgroup of its own (where one can be made),
  /// which finds the processes that left its process group and, with the
  /// pids controller, caps them. Its cost is paid once per cgroup, about
  /// 2 ms: nothing for a server, whose cgroups serve run after run, but on
  /// every request for a caller that runs a single program and ends.
  bool cgroupPerRun = true;

  /// Set by PrepareConfinement: the user and group the programs get, when
  /// the caller is root; the programs otherwise run as the caller.
  bool changeUser = false;
  uid_t uid = 0;
  gid_t gid = 0;
  /// Set by PrepareConfinement: whether the caller has supplementary
  /// groups for the change of user to drop.
  bool dropGroups = true;
  /// Set by PrepareConfinement: the Landlock ABI version in use, 0 for none.
  int landlockAbi = 0;
};

/// Resolves the run-as user, finds what the kernel offers and checks the
/// folders. Answers an error text, or the empty text; a kernel without
/// Landlock is an error only with requireConfinement, and otherwise answers
/// in `warning` what will not be confined, for the caller to log once.
std::string PrepareConfinement(Confinement& confinement, std::string* warning);

/// "" when the programs' user can pass through every folder down to `path`
/// (always so when the programs run as the caller), else why it cannot.
std::string ReachableByRunAsUser(const std::string& path, const Confinement& confinement);

/// Makes the request directory open at `dir_fd` the program's own when it
/// runs as another user, so that it can reach its files (which the caller
/// makes readable to it, CreateRequestFile) and write its output, and nobody
/// else but the caller can. Only a directory of the caller's with mode 0700
/// (as RequestDir makes them) is given away. Answers false when that failed.
bool GrantRequestDir(int dir_fd, const Confinement& confinement);

/// The Landlock rules for a run of `program` in `dir`, as a ruleset
/// descriptor for the child to enforce, or -1 when there is no Landlock (or
/// the rules could not be built: errno tells why). Built once for each
/// program and kept with the directory, which closes it: one reused from a
/// pool serves request after request with the same rules. `rebuild` drops
/// the kept ruleset first, for a program file replaced since its rule was
/// made (a rule names the file as it was then).
int RulesetFor(RequestDir& dir, const Confinement& confinement, const std::string& program,
               const std::string& program_dir, bool rebuild = false);

}  // namespace host

#endif  // WEBCRAFT_HOST_CONFINEMENT_H_
