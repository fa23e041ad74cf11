// What a server may promise within the descriptors it was given: a low
// limit (a container's, a unit's LimitNOFILE=, prlimit) must cost it
// connections, said once at start, rather than fail requests one by one.
#ifndef WEBCRAFT_HOST_GATEWAY_DESCRIPTOR_BUDGET_H_
#define WEBCRAFT_HOST_GATEWAY_DESCRIPTOR_BUDGET_H_

#include <cstdint>
#include <string>

#include "host/gateway/gateway_config.h"

namespace host {

/// Descriptors the server keeps for itself whatever it serves: the
/// standard streams, the listening socket, the library's own, the log, the
/// temp root's lock, Wine's.
inline constexpr uint64_t kDescriptorsKept = 24;
/// Descriptors one connection may hold with its request in flight: the
/// socket, the request directory with its kept files and Landlock rules,
/// the output, the program's pidfd and its cgroup's control files.
inline constexpr uint64_t kDescriptorsPerConnection = 10;

/// The most connections that `descriptors` open files carry; at least one.
unsigned ConnectionsWithin(uint64_t descriptors);

/// Lowers `config`'s connection limit to what this process's soft limit of
/// open files carries, and tells of the programs' --max-open-files when
/// the hard limit lets them have fewer (OpenFilesAllowed). Call it once the
/// soft limit is raised. Answers what was lowered and how to raise the
/// limit, for one warning, or "".
std::string FitToDescriptorLimit(ServerConfig& config);

}  // namespace host

#endif  // WEBCRAFT_HOST_GATEWAY_DESCRIPTOR_BUDGET_H_
