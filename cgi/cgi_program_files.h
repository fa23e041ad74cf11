// What a program started as a CGI program needs of its system: the
// environment, binary standard streams, and files for the request that go
// when the program ends: unnamed ones where the system has them, else a
// private folder. cgi_program_posix.cc
// and cgi_program_win32.cc serve them; CMake compiles one.
#ifndef WEBCRAFT_CGI_CGI_PROGRAM_FILES_H_
#define WEBCRAFT_CGI_CGI_PROGRAM_FILES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "host/translate/content_file.h"

namespace cgi {

/// The process's environment, "NAME=value" entries ended by a null.
const char* const* ProcessEnvironment();

/// Standard input and output carry bytes unchanged (no CR LF translation).
void UseBinaryStandardStreams();

/// A file in no folder, open for reading and writing and named through the
/// process's own descriptors, so that the program reopens it by `path` and
/// it goes with the process however the process ends.
struct UnnamedFile {
  int fd = -1;
  std::string path;
};

/// A new, empty UnnamedFile for about `expected_bytes`, `name` shown for it
/// where the system shows one; nothing where the system has no such files
/// or cannot make one now.
std::optional<UnnamedFile> CreateUnnamedFile(const char* name, uint64_t expected_bytes);

/// A folder of the process's own under the system's temporary folder.
class TempFolder {
 public:
  /// Makes the folder (mode 0700 where modes exist); false when it cannot.
  bool Create();
  /// The folder's path; empty before Create.
  const std::string& path() const { return path_; }
  /// The request's content file in it: where the system can name an
  /// unlinked file through the process's descriptors, already unlinked and
  /// named so, so that nothing is left of it however the process ends.
  std::optional<host::ContentFile> CreateContentFile();
  /// Removes one file of the folder; quietly nothing when it is gone.
  void RemoveFile(const std::string& file_path);
  /// Removes every file of the folder and the folder itself.
  void Remove();
  /// From now on, a signal that ends the process removes the folder first.
  void RemoveOnSignals();

 private:
  std::string path_;
};

}  // namespace cgi

#endif  // WEBCRAFT_CGI_CGI_PROGRAM_FILES_H_
