// A fresh directory for one test's files, under the system's temp directory.
#ifndef WEBCRAFT_CGI_TESTING_SCRATCH_DIRECTORY_H_
#define WEBCRAFT_CGI_TESTING_SCRATCH_DIRECTORY_H_

#include <string>
#include <string_view>

namespace cgi::testing {

/// Makes a new private directory named `prefix` plus a unique suffix under
/// the system's temp directory (TMPDIR honoured), or throws when it cannot.
/// The directory and everything in it are removed with the object.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(std::string_view prefix = "webcraft-test");
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace cgi::testing

#endif  // WEBCRAFT_CGI_TESTING_SCRATCH_DIRECTORY_H_
