#include "cgi/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cgi/cgi.h"
#include "cgi/platform.h"

namespace cgi::output {
namespace {

std::FILE* channel = nullptr;
std::string channel_path;
bool was_opened = false;   // so a page whose close failed can still be replaced
std::string through_path;  // WriteThrough's
int through_fd = -1;

[[noreturn]] void Fail(std::string_view doing) {
  std::string description(doing);
  description += " \"" + channel_path + "\": ";
  description += std::strerror(errno);
  throw CgiError(kFileError, description);
}

void RequireOpen() {
  if (channel == nullptr) {
    throw CgiError(kBadFileMode, "the output file is not open");
  }
}

bool WritesThrough(const std::string& path) { return through_fd >= 0 && path == through_path; }

// The file at `path`, emptied, open for writing from its start; nullptr
// when it cannot be had.
std::FILE* OpenEmptied(const std::string& path) {
  if (WritesThrough(path)) return platform::EmptiedStreamOn(through_fd);
  // Binary mode: the response's CR LF must reach the file as written.
  return path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
}

}  // namespace

void WriteThrough(const std::string& path, int fd) {
  through_path = path;
  through_fd = fd;
}

void Open(const std::string& path) {
  channel_path = path;
  channel = OpenEmptied(path);
  if (channel == nullptr) {
    if (path.empty()) errno = ENOENT;
    Fail("cannot create the output file");
  }
  was_opened = true;
}

bool IsOpen() { return channel != nullptr; }

void Write(std::string_view bytes) {
  RequireOpen();
  if (std::fwrite(bytes.data(), 1, bytes.size(), channel) != bytes.size()) {
    Fail("cannot write the output file");
  }
}

void Discard() {
  // The close of a finished page failed: what reached the file may be cut
  // short, so start it anew.
  const bool reopen = channel == nullptr && was_opened;
  if (!reopen) RequireOpen();
  if (reopen || WritesThrough(channel_path)) {
    if (channel != nullptr) std::fclose(channel);
    channel = OpenEmptied(channel_path);
  } else {
    // Reopening by name empties the file; the same path names the same file
    // because the process never changes its directory.
    channel = std::freopen(channel_path.c_str(), "wb", channel);
  }
  if (channel == nullptr) Fail("cannot empty the output file");
}

void Close() {
  RequireOpen();
  std::FILE* file = channel;
  channel = nullptr;
  bool flushed = std::fflush(file) == 0 && !std::ferror(file);
  if (std::fclose(file) != 0 || !flushed) Fail("cannot write the output file");
}

}  // namespace cgi::output

namespace cgi {

void WriteLine(std::string_view text) {
  output::Write(text);
  output::Write("\r\n");
}

}  // namespace cgi
