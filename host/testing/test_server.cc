#include "host/testing/test_server.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "host/run/request_dir.h"

namespace host::testing {

std::string ProgramFolder() { return WEBCRAFT_TEST_PROGRAM_DIR; }

TestServer::TestServer(const std::function<void(ServerConfig&)>& adjust) {
  signal(SIGPIPE, SIG_IGN);
  base_ = scratch_.path();
  temp_root_ = base_ + "/requests";
  doc_root_ = base_ + "/docroot";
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
  config.accessLogPath = base_ + "/access.log";
  if (adjust) adjust(config);
  server_ = std::make_unique<Server>(config);
  error_ = server_->Start();
}

TestServer::~TestServer() {
  // The server stops before its directories go with scratch_.
  server_.reset();
}

std::string TestServer::AccessLog() const {
  std::ifstream file(base_ + "/access.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

bool TestServer::AccessLogHas(const std::string& text) const {
  for (int tries = 0; tries < 100; ++tries) {
    if (AccessLog().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool TestServer::TempRootIsEmpty() const {
  return host::TempRootIsEmpty(ServerTempDir(temp_root_));
}

}  // namespace host::testing
