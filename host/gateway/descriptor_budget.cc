#include "host/gateway/descriptor_budget.h"

#include <sys/resource.h>

#include <algorithm>

#include "host/run/process_runner.h"

namespace host {

unsigned ConnectionsWithin(uint64_t descriptors) {
  if (descriptors <= kDescriptorsKept + kDescriptorsPerConnection) return 1;
  const uint64_t carried = (descriptors - kDescriptorsKept) / kDescriptorsPerConnection;
  return static_cast<unsigned>(std::min<uint64_t>(carried, UINT32_MAX));
}

std::string FitToDescriptorLimit(ServerConfig& config) {
  rlimit own{};
  if (getrlimit(RLIMIT_NOFILE, &own) != 0 || own.rlim_cur == RLIM_INFINITY) return "";
  std::string lowered;
  unsigned& connections = config.limits.maxConnections;
  if (const unsigned carried = ConnectionsWithin(own.rlim_cur); connections > carried) {
    lowered =
        "--max-connections from " + std::to_string(connections) + " to " + std::to_string(carried);
    connections = carried;
  }
  const uint64_t wanted = config.gateway.limits.maxOpenFiles;
  if (const uint64_t allowed = OpenFilesAllowed(wanted); allowed != wanted) {
    if (!lowered.empty()) lowered += " and ";
    lowered += "--max-open-files from " + std::to_string(wanted) + " to " + std::to_string(allowed);
    config.gateway.limits.maxOpenFiles = allowed;
  }
  if (lowered.empty()) return "";
  return "this process may open only " + std::to_string(own.rlim_cur) + " files (hard limit " +
         std::to_string(own.rlim_max) + "), so " + lowered +
         "; to lift this, start it with a higher limit (ulimit -n, prlimit --nofile, "
         "or LimitNOFILE= in its systemd unit)";
}

}  // namespace host
