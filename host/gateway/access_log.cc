#include "host/gateway/access_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace host {
namespace {

std::string OrDash(const std::string& text) { return text.empty() ? "-" : text; }

// strftime's %b and %z follow the C locale, which the server never leaves:
// English month names, as the format wants.
std::string CommonLogTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "[%d/%b/%Y:%H:%M:%S %z]", &local);
  return std::string(text, length);
}

int OpenForAppending(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
}

}  // namespace

AccessRecord RecordOfVariables(const CgiEnvironment& variables) {
  auto variable = [&](const char* name) {
    auto found = variables.find(name);
    return found == variables.end() ? std::string() : found->second;
  };
  AccessRecord record;
  record.peer = variable("REMOTE_ADDR");
  record.method = variable("REQUEST_METHOD");
  record.target = variable("REQUEST_URI");
  if (record.target.empty()) {
    const std::string query = variable("QUERY_STRING");
    record.target =
        variable("SCRIPT_NAME") + variable("PATH_INFO") + (query.empty() ? "" : "?" + query);
  }
  record.protocol = variable("SERVER_PROTOCOL");
  return record;
}

std::string FormatAccessLine(const AccessRecord& record) {
  std::string line = OrDash(record.peer) + " - - " + CommonLogTime(record.when) + " \"" +
                     OrDash(record.method) + " " + record.target + " " + OrDash(record.protocol) +
                     "\" " + (record.status ? std::to_string(record.status) : "-") + " " +
                     std::to_string(std::max(0LL, record.bytes)) + " " +
                     std::to_string(record.duration.count()) + "ms";
  if (!record.note.empty()) line += " " + record.note;
  if (record.endedEarly) line += " [connection ended early]";
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  line += '\n';
  return line;
}

AccessLog::~AccessLog() {
  if (fd_ != STDERR_FILENO) close(fd_);
}

std::string AccessLog::Open(const std::string& path) {
  const int fd = OpenForAppending(path);
  if (fd < 0) return "cannot open " + path + ": " + strerror(errno);
  if (fd_ != STDERR_FILENO) close(fd_);
  fd_ = fd;
  path_ = path;
  return "";
}

std::string AccessLog::Reopen() {
  if (path_.empty()) return "";
  const int fd = OpenForAppending(path_);
  if (fd < 0) return "cannot open " + path_ + ": " + strerror(errno);
  // The new file takes the old one's descriptor number in one step, so a
  // line being written goes whole to one file or the other.
  const bool moved = dup3(fd, fd_, O_CLOEXEC) >= 0;
  const int saved = errno;
  close(fd);
  return moved ? "" : "cannot reopen " + path_ + ": " + strerror(saved);
}

void AccessLog::Write(const std::string& line) const {
  (void)!write(fd_, line.data(), line.size());
}

}  // namespace host
