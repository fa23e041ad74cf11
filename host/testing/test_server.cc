#include "host/testing/test_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/run/request_dir.h"

namespace host::testing {

std::string ProgramFolder() { return WEBCRAFT_TEST_PROGRAM_DIR; }

TestServer::TestServer(const std::function<void(ServerConfig&)>& adjust) {
  signal(SIGPIPE, SIG_IGN);
  base_ = scratch_.path();
  temp_root_ = base_ + "/requests";
  doc_root_ = base_ + "/docroot";
  // Programs run as root's stand-in user must pass through to their own
  // request directory.
  if (geteuid() == 0) chmod(base_.c_str(), 0711);
  mkdir(temp_root_.c_str(), 0711);
  std::filesystem::create_directory(doc_root_);
  std::ofstream(doc_root_ + "/index.htm") << "<html><body>test index</body></html>\n";

  ServerConfig config;
  config.port = 0;
  config.documentRoot = doc_root_;
  config.programs = {"fault", "sample", "pizza", "varview"};
  config.gateway.programDir = ProgramFolder();
  config.gateway.tempRoot = temp_root_;
  config.gateway.settings.documentRoot = doc_root_;
  config.gateway.settings.serverAdmin = "admin@example.org";
#ifdef WEBCRAFT_TEST_PROGRAMS_SANITIZED
  // The sanitizers' programs are linked dynamically, read /proc and reserve
  // terabytes of address space for their shadow memory.
  config.gateway.limits.confinement.programReads = {"/usr", "/etc", "/proc"};
  config.gateway.limits.max_address_space = 0;
#endif
  if (adjust) adjust(config);
  server_ = std::make_unique<Server>(config);
  error_ = server_->Start();
}

TestServer::~TestServer() {
  // The server stops before its directories go with scratch_.
  server_.reset();
}

bool TestServer::TempRootIsEmpty() const {
  return host::TempRootIsEmpty(ServerTempDir(temp_root_));
}

}  // namespace host::testing
