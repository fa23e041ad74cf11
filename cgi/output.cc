#include "cgi/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "cgi/cgi.h"

namespace cgi::output {
namespace {

std::FILE* channel = nullptr;
std::string channel_path;
bool was_opened = false;  // so a page whose close failed can still be replaced
// KeepInMemory's: the path it was given, the bytes and whether they are
// being written.
std::string memory_path;
std::string memory;
bool memory_open = false;

[[noreturn]] void Fail(std::string_view doing) {
  std::string description(doing);
  description += " \"" + channel_path + "\": ";
  description += std::strerror(errno);
  throw CgiError(kFileError, description);
}

bool InMemory() { return !memory_path.empty() && channel_path == memory_path; }

void RequireOpen() {
  if (channel == nullptr && !memory_open) {
    throw CgiError(kBadFileMode, "the output file is not open");
  }
}

}  // namespace

void KeepInMemory(const std::string& path) { memory_path = path; }

std::string_view KeptResponse() { return memory; }

void Open(const std::string& path) {
  channel_path = path;
  if (InMemory()) {
    memory.clear();
    memory_open = was_opened = true;
    return;
  }
  // Binary mode: the response's CR LF must reach the file as written.
  channel = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
  if (channel == nullptr) {
    if (path.empty()) errno = ENOENT;
    Fail("cannot create the output file");
  }
  was_opened = true;
}

bool IsOpen() { return channel != nullptr || memory_open; }

void Write(std::string_view bytes) {
  RequireOpen();
  if (memory_open) {
    // A response past the memory the process may have fails as a full disk
    // fails a file, and the error page says so; Discard frees the room.
    try {
      memory.append(bytes);
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      Fail("cannot write the output file");
    }
    return;
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), channel) != bytes.size()) {
    Fail("cannot write the output file");
  }
}

void Discard() {
  // The close of a finished page failed: what reached the file may be cut
  // short, so start it anew.
  const bool reopen = channel == nullptr && was_opened;
  if (!reopen) RequireOpen();
  if (InMemory()) {
    std::string().swap(memory);
    memory_open = true;
    return;
  }
  if (reopen) {
    channel = std::fopen(channel_path.c_str(), "wb");
  } else {
    // Reopening by name empties the file; the same path names the same file
    // because the process never changes its directory.
    channel = std::freopen(channel_path.c_str(), "wb", channel);
  }
  if (channel == nullptr) Fail("cannot empty the output file");
}

void Close() {
  RequireOpen();
  if (memory_open) {
    memory_open = false;
    return;
  }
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
