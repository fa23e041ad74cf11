// A standard web server in one of the configurations of host/deploy, for
// one test: started by serve_deployed.sh on free loopback ports, stopped (with everything it
// started) and removed afterwards.
#ifndef WEBCRAFT_HOST_TESTING_DEPLOYED_SERVER_H_
#define WEBCRAFT_HOST_TESTING_DEPLOYED_SERVER_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cgi/testing/scratch_directory.h"

namespace host::testing {

class DeployedServer {
 public:
  /// `kind` as serve_deployed.sh takes it, e.g. "nginx-fcgi".
  explicit DeployedServer(const std::string& kind);
  ~DeployedServer();
  DeployedServer(const DeployedServer&) = delete;
  DeployedServer& operator=(const DeployedServer&) = delete;

  bool started() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  uint16_t port() const { return port_; }
  std::string doc_root() const { return scratch_.path() + "/docroot"; }
  /// True when no request directory is left behind.
  bool TempRootIsEmpty() const;
  /// The webcraft-fcgi processes behind the server, when it has several.
  const std::vector<pid_t>& backends() const { return backends_; }

 private:
  cgi::testing::ScratchDirectory scratch_{"webcraft-deployed"};
  pid_t launcher_ = -1;
  int to_launcher_ = -1;
  uint16_t port_ = 0;
  std::vector<std::string> temp_roots_;
  std::vector<pid_t> backends_;
  std::string error_;
};

}  // namespace host::testing

#endif  // WEBCRAFT_HOST_TESTING_DEPLOYED_SERVER_H_
