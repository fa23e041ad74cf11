#include "host/run/wine_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace host {
namespace {

// Where Debian's and upstream's Wine put their 64-bit loader and server.
constexpr std::array<const char*, 3> kLoaders = {
    "/usr/lib/wine/wine64", "/usr/lib/x86_64-linux-gnu/wine/wine64", "/usr/bin/wine64"};
constexpr std::array<const char*, 3> kServers = {
    "/usr/lib/wine/wineserver64", "/usr/lib/x86_64-linux-gnu/wine/wineserver64",
    "/usr/bin/wineserver"};

template <std::size_t N>
std::string FirstExecutable(const std::array<const char*, N>& candidates) {
  for (const char* path : candidates) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

bool ReadAt(int fd, off_t offset, void* into, std::size_t size) {
  return pread(fd, into, size, offset) == static_cast<ssize_t>(size);
}

std::string MakePrivateDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot make the Wine prefix " + path + ": " + std::strerror(errno);
  struct stat info{};
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
    return "the Wine prefix " + path + " is not a directory of this user";
  return "";
}

bool HoldsPrefix(const std::string& prefix) {
  return access((prefix + "/system.reg").c_str(), F_OK) == 0;
}

}  // namespace

bool IsWindowsExecutable(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char mz[2] = {};
  uint32_t pe_offset = 0;
  char pe[4] = {};
  const bool is_pe = ReadAt(fd, 0, mz, sizeof mz) && std::memcmp(mz, "MZ", 2) == 0 &&
                     ReadAt(fd, 0x3c, &pe_offset, sizeof pe_offset) &&
                     ReadAt(fd, pe_offset, pe, sizeof pe) && std::memcmp(pe, "PE\0\0", 4) == 0;
  close(fd);
  return is_pe;
}

WineHost::WineHost(std::string prefix, std::string loader, std::string server)
    : prefix_(std::move(prefix)), loader_(std::move(loader)), server_(std::move(server)) {
  environment_ = {"WINEPREFIX=" + prefix_, "WINELOADER=" + loader_, "WINEDEBUG=-all",
                  // No Mono or Gecko installer, which would ask for a display,
                  // and no debugger for a program that crashes: the crash
                  // ends its run, as it does natively.
                  "WINEDLLOVERRIDES=mscoree,mshtml=;winedbg.exe=d"};
}

std::variant<std::unique_ptr<WineHost>, std::string> WineHost::Start(const std::string& prefix) {
  const std::string loader = FirstExecutable(kLoaders);
  const std::string server = FirstExecutable(kServers);
  if (loader.empty() || server.empty())
    return std::string("Windows programs need Wine (Debian's wine64 package), which is not installed");
  if (prefix.empty() || prefix.front() != '/')
    return "the Wine prefix must be an absolute path, not \"" + prefix + "\"";
  if (std::string error = MakePrivateDirectory(prefix); !error.empty()) return error;
  std::unique_ptr<WineHost> host(new WineHost(prefix, loader, server));
  // A wineserver left by a server that did not stop cleanly would not stay;
  // one started with -p outlives its last client. The services that
  // wineboot starts belong to the prefix, not to any one request.
  host->RunTool({server, "-k"}, std::chrono::seconds(30));
  if (std::string error = host->RunTool({server, "-p"}, std::chrono::minutes(1)); !error.empty())
    return "cannot start Wine's server for " + prefix + ": " + error;
  std::vector<std::string> boot = {loader, "wineboot"};
  if (!HoldsPrefix(prefix)) boot.push_back("--init");
  if (std::string error = host->RunTool(boot, std::chrono::minutes(3)); !error.empty())
    return "cannot ready the Wine prefix " + prefix + ": " + error;
  return host;
}

WineHost::~WineHost() { RunTool({server_, "-k"}, std::chrono::seconds(30)); }

std::string WineHost::RunTool(const std::vector<std::string>& argv,
                              std::chrono::milliseconds deadline) const {
  RunLimits limits;
  limits.deadline = deadline;
  limits.max_output_bytes = UINT64_MAX;
  const RunOutcome outcome = RunCommand(Command{argv, environment_}, prefix_, limits);
  if (outcome.kind == RunOutcome::Kind::kExited && outcome.code == 0) return "";
  return argv[0] + " " + argv[1] + ": " + outcome.Describe();
}

Command WineHost::CommandFor(const std::string& program, const std::string& arguments) const {
  return Command{{loader_, program, arguments}, environment_};
}

}  // namespace host
