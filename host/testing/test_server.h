// A webcraft server on a free loopback port for one test, with its own temp
// root and document root, both removed afterwards.
#ifndef WEBCRAFT_HOST_TESTING_TEST_SERVER_H_
#define WEBCRAFT_HOST_TESTING_TEST_SERVER_H_

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cgi/testing/scratch_directory.h"
#include "host/serve/server.h"

namespace host::testing {

/// The folder holding the built programs (the fault fixture among them).
std::string ProgramFolder();

/// Writes `dir`/`name`, a gateway program in shell that answers "ran": it
/// runs only where the programs are granted the system's /usr, which holds
/// its shell. Opens `dir` to the programs' user, when the test is root.
void WriteScriptProgram(const std::string& dir, const std::string& name);

/// Whether the kernel confines the programs' files here, so that a program
/// not granted /usr cannot run.
bool KernelConfinesFiles();

class TestServer {
 public:
  /// `adjust` may change the configuration before the server starts; the
  /// allow-list starts as {"fault", "sample", "pizza", "varview"}.
  explicit TestServer(const std::function<void(ServerConfig&)>& adjust = {});
  ~TestServer();

  bool started() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  uint16_t port() const { return server_->port(); }
  const std::string& temp_root() const { return temp_root_; }
  const std::string& doc_root() const { return doc_root_; }
  /// What the server has logged so far, one line per ended request.
  std::string AccessLog() const;
  /// Waits up to 5 seconds for `text` to appear in the log: a request's
  /// line is written once its response has gone, perhaps after the client
  /// has read it.
  bool AccessLogHas(const std::string& text) const;
  /// True when no request directory is left behind, within 2 seconds of
  /// the last reply.
  bool TempRootIsEmpty() const;

 private:
  cgi::testing::ScratchDirectory scratch_{"webcraft-test"};
  std::string base_;
  std::string temp_root_;
  std::string doc_root_;
  std::unique_ptr<Server> server_;
  std::string error_;
};

/// webcraft-serve run as a program, on a free loopback port with a document
/// root and temp root of its own, stopped with SIGTERM and waited for when
/// the object goes (unless Stop was called first).
class ServeProcess {
 public:
  /// `flags` come after the ones that place it; a `launcher` (a program
  /// and its arguments, such as prlimit's) starts it, when given.
  explicit ServeProcess(const std::vector<std::string>& flags = {},
                        const std::vector<std::string>& launcher = {});
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  /// Empty once it listens; else what went wrong, with what it said.
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }
  uint16_t port() const { return port_; }
  const std::string& doc_root() const { return doc_root_; }
  /// What it wrote before it listened.
  const std::string& start_log() const { return start_log_; }
  /// The --temp-root it was given first.
  std::string temp_root() const { return scratch_.path() + "/requests"; }
  /// What it writes to standard output and error until `end` has been
  /// seen, for at most `seconds`.
  std::string ReadLogUntil(const std::string& end, int seconds);
  /// Sends SIGTERM and answers its wait status.
  int Stop();
  /// Ends it with SIGKILL, as a crash would, and waits for it.
  void Kill();
  /// Waits for it to end by itself: its exit status, -1 when a signal
  /// ended it.
  int Wait();

 private:
  cgi::testing::ScratchDirectory scratch_{"webcraft-main"};
  std::string doc_root_;
  std::string start_log_;
  std::string error_;
  pid_t pid_ = -1;
  int log_fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace host::testing

#endif  // WEBCRAFT_HOST_TESTING_TEST_SERVER_H_
