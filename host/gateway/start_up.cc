#include "host/gateway/start_up.h"

#include <unistd.h>

#include <cstdio>

#include "host/gateway/settings.h"
#include "host/run/request_dir.h"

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

std::string GatewayStartUp::Start(FrontEnd front_end, ServerConfig& config) {
  const char* name = FrontEndName(front_end);
  if (std::string error = PrepareTempRoot(config.gateway.tempRoot, &lock_, name); !error.empty())
    return TempRootOf(config) + ": " + error;
  folder_ = config.gateway.tempRoot = ServerTempDir(config.gateway.tempRoot, name);
  std::string warning;
  if (std::string error = PrepareGatewayRun(config.gateway, warning); !error.empty())
    return error;
  if (!warning.empty()) std::fprintf(stderr, "%s: warning: %s\n", name, warning.c_str());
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
  if (lock_ >= 0) {
    // Removed while still locked, so that nobody starting now finds it
    // gone under its feet; rmdir leaves it when anything is left in it.
    rmdir(folder_.c_str());
    close(lock_);
  }
  lock_ = -1;
}

}  // namespace host
