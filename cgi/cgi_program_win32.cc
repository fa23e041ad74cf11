// Windows has no file that a process can open again by a name in no
// folder, so the request's files are always in a folder of their own, made
// in the user's temporary folder and named in its short form, since the
// profile's paths may hold no space.
// A Windows file that is open cannot be removed, so the content file stays
// until the end; and the system ends a process with no signal that it
// could catch, so the folder goes at exit only.
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "cgi/cgi_program_files.h"

extern "C" {
__declspec(dllimport) unsigned long __stdcall GetTempPathA(unsigned long size, char* buffer);
__declspec(dllimport) unsigned long __stdcall GetShortPathNameA(const char* path, char* buffer,
                                                                unsigned long size);
}

namespace cgi {
namespace {

constexpr int kTries = 100;

std::string ShortTempPath() {
  char path[1024];
  const unsigned long length = GetTempPathA(sizeof path, path);
  if (length == 0 || length >= sizeof path) return "";
  char short_path[1024];
  const unsigned long short_length = GetShortPathNameA(path, short_path, sizeof short_path);
  std::string folder = short_length > 0 && short_length < sizeof short_path
                           ? std::string(short_path, short_length)
                           : std::string(path, length);
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

}  // namespace

const char* const* ProcessEnvironment() { return _environ; }

void UseBinaryStandardStreams() {
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
}

std::optional<UnnamedFile> CreateUnnamedFile(const char*, uint64_t) { return std::nullopt; }

bool TempFolder::Create() {
  const std::string root = ShortTempPath();
  if (root.empty()) return false;
  const std::string stem = root + "\\webcraft-cgi-" + std::to_string(_getpid()) + "-";
  for (int i = 0; i < kTries; ++i) {
    const std::string candidate = stem + std::to_string(i);
    if (_mkdir(candidate.c_str()) == 0) {
      path_ = candidate;
      return true;
    }
  }
  return false;
}

std::optional<host::ContentFile> TempFolder::CreateContentFile() {
  std::string content = path_ + "/" + host::ContentFile::kFileName;
  const int fd = _open(content.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                       _S_IREAD | _S_IWRITE);
  if (fd < 0) return std::nullopt;
  return host::ContentFile::Adopt(fd, std::move(content));
}

void TempFolder::RemoveFile(const std::string& file_path) { _unlink(file_path.c_str()); }

void TempFolder::Remove() {
  if (path_.empty()) return;
  _finddata_t entry{};
  const intptr_t search = _findfirst((path_ + "\\*").c_str(), &entry);
  if (search != -1) {
    do {
      const std::string name = entry.name;
      if (name != "." && name != "..") _unlink((path_ + "\\" + name).c_str());
    } while (_findnext(search, &entry) == 0);
    _findclose(search);
  }
  _rmdir(path_.c_str());
  path_.clear();
}

void TempFolder::RemoveOnSignals() {}

}  // namespace cgi
