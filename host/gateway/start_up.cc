#include "host/gateway/start_up.h"

#include <unistd.h>

#include <cstdio>

#include "host/gateway/descriptor_budget.h"
#include "host/gateway/settings.h"
#include "host/run/cgroup_hierarchy.h"
#include "host/run/request_dir.h"
#include "host/run/run_cgroup.h"

namespace host {

const char* FrontEndName(FrontEnd front_end) {
  switch (front_end) {
    case FrontEnd::kServe:
      return "webcraft-serve";
    case FrontEnd::kFcgi:
      return "webcraft-fcgi";
    case FrontEnd::kCgi:
      return "webcraft-cgi";
  }
  return "webcraft";
}

namespace {

// One line, and only when a server before this one was killed amid its runs
// (or its machine went down): what it left was ended here.
void TellOfWhatWasLeft(const char* name, const StaleRuns& runs, const TempRootSweep& swept) {
  if (runs.processes + runs.cgroups + swept.processes + swept.directories == 0) return;
  std::fprintf(stderr,
               "%s: a server before this one ended without stopping: killed %u processes "
               "its programs left, removed %u request directories and %u cgroups\n",
               name, runs.processes + swept.processes, swept.directories, runs.cgroups);
}

}  // namespace

std::string GatewayStartUp::Start(FrontEnd front_end, ServerConfig& config) {
  const char* name = FrontEndName(front_end);
  // The cgroups first: they hold every process of a run, also those that
  // left their request directory.
  const StaleRuns runs = TakeStaleRuns();
  TempRootSweep swept;
  if (std::string error = PrepareTempRoot(config.gateway.tempRoot, &lock_, name, &swept);
      !error.empty())
    return TempRootOf(config) + ": " + error;
  TellOfWhatWasLeft(name, runs, swept);
  folder_ = config.gateway.tempRoot = ServerTempDir(config.gateway.tempRoot, name);
  std::string warning;
  if (std::string error = PrepareGatewayRun(config.gateway, warning); !error.empty()) return error;
  if (!warning.empty()) std::fprintf(stderr, "%s: warning: %s\n", name, warning.c_str());
  if (std::string lowered = FitToDescriptorLimit(config); !lowered.empty())
    std::fprintf(stderr, "%s: warning: %s\n", name, lowered.c_str());
  // Started as root, the programs are never run as root: say as whom, since
  // the files they may read are that user's to read.
  const Confinement& confinement = config.gateway.limits.confinement;
  if (confinement.changeUser)
    std::fprintf(stderr, "%s: the programs run as user %s (--run-as)\n", name,
                 confinement.runAs.c_str());
  return PreparePrograms(config.gateway, config.programs, config.winePrefix, wine_);
}

void GatewayStartUp::Stop() {
  wine_.reset();
  RunCgroup::ReleaseIdle();
  if (lock_ >= 0) {
    // Removed while still locked, so that nobody starting now finds it
    // gone under its feet; rmdir leaves it when anything is left in it.
    rmdir(folder_.c_str());
    close(lock_);
  }
  lock_ = -1;
}

}  // namespace host
