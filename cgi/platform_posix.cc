// The framework's platform services on POSIX systems. Profiles are read by
// our own parser, which follows the Windows reading rules.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "cgi/platform.h"
#include "cgi/profile_parser.h"
#include "webcraft_version.h"

namespace cgi::platform {
namespace {

std::string argument_text;
std::string program_name = "gateway-program";

// From this size on a profile is mapped rather than read: it is then
// neither copied nor laid into fresh memory, which costs more than its
// parse; below it, setting up and tearing down a mapping costs more than
// the copy.
constexpr off_t kMappedProfileSize = 64 * 1024;

// The buffer through which a mapped profile is looked for its headers: few
// enough pages, and few enough reads, to cost little either way.
constexpr size_t kHeaderSearchBuffer = 32 * 1024;

// The profile's bytes, mapped or read whole; a file that cannot be read
// reads as empty, as a missing one does on Windows.
class ProfileFile {
 public:
  explicit ProfileFile(std::string text) : read_(std::move(text)) {}
  explicit ProfileFile(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_size >= kMappedProfileSize) {
      MapAndSearch(fd, static_cast<size_t>(status.st_size));
    }
    if (mapped_ == nullptr) ReadAll(fd, status);
    ::close(fd);
  }
  ~ProfileFile() {
    if (mapped_ != nullptr) ::munmap(mapped_, size_);
  }
  ProfileFile(const ProfileFile&) = delete;
  ProfileFile& operator=(const ProfileFile&) = delete;

  std::string_view Bytes() const {
    return mapped_ != nullptr ? std::string_view(static_cast<const char*>(mapped_), size_)
                              : std::string_view(read_);
  }
  // For a mapped profile, where its headers may begin.
  const HeaderPlaces* header_places() const {
    return mapped_ != nullptr ? &header_places_ : nullptr;
  }

 private:
  // Every page of a large profile is looked at for '[', but only those
  // that the queries then read are mapped: mapping a page costs several
  // times what reading it through a small buffer does. A file that gives
  // less than its size, as one cut short since, is read whole instead, so
  // that no page past its end is touched.
  void MapAndSearch(int fd, size_t size) {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return;
    // From the heap, which hands its pages on to the request's values once
    // it is freed: on the stack they would be fresh pages used only here.
    std::unique_ptr<char[]> buffer(new char[kHeaderSearchBuffer]);
    size_t length = 0;
    while (length < size) {
      ssize_t got = ::pread(fd, buffer.get(), std::min(kHeaderSearchBuffer, size - length),
                            static_cast<off_t>(length));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      header_places_.Feed(std::string_view(buffer.get(), static_cast<size_t>(got)));
      length += static_cast<size_t>(got);
    }
    if (length < size) {
      ::munmap(mapped, size);
      header_places_ = HeaderPlaces();
      return;
    }
    mapped_ = mapped;
    size_ = size;
  }

  // Straight into the text, sized by the file's own size where it has one;
  // one byte more, so that a file that has grown since is read on. A regular
  // file that gives less than was asked has no more to give.
  void ReadAll(int fd, const struct stat& status) {
    bool regular = S_ISREG(status.st_mode) && status.st_size > 0;
    read_.resize(regular ? static_cast<size_t>(status.st_size) + 1 : 4096);
    size_t length = 0;
    for (;;) {
      if (length == read_.size()) read_.resize(2 * read_.size());
      ssize_t got = ::read(fd, read_.data() + length, read_.size() - length);
      if (got > 0) {
        length += static_cast<size_t>(got);
        if (regular && length < read_.size()) break;
      } else if (got == 0 || errno != EINTR) {
        break;
      }
    }
    read_.resize(length);
  }

  void* mapped_ = nullptr;
  size_t size_ = 0;
  HeaderPlaces header_places_;
  std::string read_;
};

// A request reads its profile dozens of times, always the same file: parse
// it once.
class CachedProfile {
 public:
  explicit CachedProfile(const std::string& path)
      : path_(path),
        file_(path.c_str()),
        profile_(file_.header_places() != nullptr
                     ? ParsedProfile::ParseInPlace(file_.Bytes(), *file_.header_places())
                     : ParsedProfile::ParseInPlace(file_.Bytes())) {}
  CachedProfile(const std::string& path, std::string text)
      : path_(path), file_(std::move(text)), profile_(ParsedProfile::ParseInPlace(file_.Bytes())) {}
  const std::string& path() const { return path_; }
  const ParsedProfile& profile() const { return profile_; }

 private:
  std::string path_;
  ProfileFile file_;
  ParsedProfile profile_;
};

// Never taken down at exit, which would only unmap and free what the end of
// the process releases anyway.
std::optional<CachedProfile>& Cached() {
  static std::optional<CachedProfile>& cached = *new std::optional<CachedProfile>;
  return cached;
}

const ParsedProfile& ProfileAt(const std::string& path) {
  std::optional<CachedProfile>& cached = Cached();
  if (!cached || cached->path() != path) cached.emplace(path);
  return cached->profile();
}

}  // namespace

void UseProfileText(const std::string& path, std::string text) {
  Cached().emplace(path, std::move(text));
}

void SetProgramArguments(int argc, char** argv) {
  if (argc > 0 && argv[0] != nullptr) {
    const std::string path = argv[0];
    program_name = path.substr(path.rfind('/') + 1);
  }
  argument_text.clear();
  for (int i = 1; i < argc; ++i) {
    if (i > 1) argument_text += ' ';
    argument_text += argv[i];
  }
}

std::string ArgumentText() { return argument_text; }

namespace {

// How a program is started, for the line that tells someone who started it
// by hand what it needs.
std::string HowItIsStarted() {
  return std::string("a webcraft ") + webcraft::kVersion +
         " gateway program, started by a web server with the path of a "
         "request's profile file";
}

bool NamesNoOutputFile(const std::string& profile_path) {
  char first[2];
  return GetProfileString("System", "Output File", first, sizeof first, profile_path) == 0;
}

}  // namespace

void ReportStartWithoutProfile(const std::string& profile_path) {
  if (profile_path.empty() || profile_path == "--help") {
    std::fprintf(stderr, "usage: %s PROFILE  (%s)\n", program_name.c_str(),
                 HowItIsStarted().c_str());
    return;
  }
  struct stat info {};
  const bool found = stat(profile_path.c_str(), &info) == 0;
  const int stat_error = errno;
  if (!found || !S_ISREG(info.st_mode) || access(profile_path.c_str(), R_OK) != 0) {
    const char* why = !found                   ? std::strerror(stat_error)
                      : !S_ISREG(info.st_mode) ? "not a regular file"
                                               : std::strerror(errno);
    std::fprintf(stderr, "%s: cannot read the profile %s: %s (%s)\n", program_name.c_str(),
                 profile_path.c_str(), why, HowItIsStarted().c_str());
    return;
  }
  // Other failures before the response is open stay silent: a server's
  // profile always names its output file, and its log is no place for the
  // program's view of a profile it wrote itself.
  if (NamesNoOutputFile(profile_path)) {
    std::fprintf(stderr,
                 "%s: the profile %s names no output file (the Output File key "
                 "of its [System] section), so the response has nowhere to go\n",
                 program_name.c_str(), profile_path.c_str());
  }
}

uint32_t GetProfileString(std::string_view section, std::optional<std::string_view> key,
                          char* buffer, uint32_t size, const std::string& file) {
  // An empty path names no file, as on Windows.
  if (file.empty()) {
    return ParsedProfile().GetString(section, key, buffer, size);
  }
  return ProfileAt(file).GetString(section, key, buffer, size);
}

uint32_t GetProfileKeyNames(std::string_view section, size_t most_names, char* buffer,
                            uint32_t size, const std::string& file) {
  if (file.empty()) return GetProfileString(section, {}, buffer, size, file);
  return ProfileAt(file).GetKeyNames(section, most_names, buffer, size);
}

}  // namespace cgi::platform
