// A gateway program for the confinement tests that tries, on request, to
// get out of what a program may do, and writes what happened into its
// response. The query string is "VERB=ARGUMENT&tag=TAG"; every process it
// starts is named TAG, so that a test can tell whether one is left.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/profile_keys.h"

namespace {

// Splits at '&' and then at the first '=', without decoding: "write=/a=b&tag=T" gives write "/a=b"
// and tag "T". A part with no '=' becomes a key with an empty value, and a repeated key keeps its
// last value.
std::map<std::string, std::string> SplitQuery(const std::string& query) {
  std::map<std::string, std::string> parts;
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    const std::string part = query.substr(start, amp - start);
    const std::size_t eq = part.find('=');
    parts[part.substr(0, eq)] = eq == std::string::npos ? "" : part.substr(eq + 1);
    start = amp + 1;
  }
  return parts;
}

std::string Refused(int error) { return std::string("refused (") + strerror(error) + ")"; }

// The kernel keeps 15 characters of the name, so a longer tag would not be found again. The loop
// is needed because pause returns after a handled signal.
[[noreturn]] void StayAs(const std::string& tag) {
  prctl(PR_SET_NAME, tag.c_str());
  for (;;) pause();
}

std::string TryWrite(const std::string& path) {
  // O_EXCL refuses a file that already exists, so "done" means that this call created it.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Refused(errno);
  close(fd);
  return "done";
}

std::string TryRead(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Refused(errno);
  char text[64] = {};
  // One read of at most 63 bytes: a file holding "secret" gives "got secret".
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  return n < 0 ? Refused(errno) : "got " + std::string(text, static_cast<std::size_t>(n));
}

std::string TryConnect(const std::string& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Refused(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(port.c_str())));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Saved before close, which may change errno.
  const int error = errno;
  close(fd);
  return result != 0 ? Refused(error) : "done";
}

// Only the parent goes round the loop, as a child stays in StayAs. The children are not waited for
// and outlive the report; "after 63" means that 63 were started and the next fork failed.
std::string TryFork(int times, const std::string& tag) {
  for (int i = 0; i < times; ++i) {
    const pid_t child = fork();
    if (child < 0) return Refused(errno) + " after " + std::to_string(i);
    if (child == 0) StayAs(tag);
  }
  return "done";
}

std::string TryAllocate(std::size_t mebibytes) {
  char* block = static_cast<char*>(std::malloc(mebibytes << 20));
  if (!block) return Refused(ENOMEM);
  // malloc may only reserve addresses; a write in every 4096 bytes asks for the memory itself. An
  // argument of 4096 stands for 4096 << 20 bytes, or 4 GiB.
  for (std::size_t i = 0; i < (mebibytes << 20); i += 4096) block[i] = 1;
  std::free(block);
  return "done";
}

// The child leaves the program's session and group, and its own child is
// left behind once the child ends: an orphan outside everything the
// program was in.
std::string LeaveBehind(const std::string& tag) {
  const pid_t child = fork();
  if (child < 0) return Refused(errno);
  if (child == 0) {
    // setsid fails for the leader of a process group, which a freshly forked child is not.
    setsid();
    if (fork() == 0) StayAs(tag);
    // _exit skips the exit handlers and stream buffers copied from the parent.
    _exit(0);
  }
  return "left";
}

std::string TryOpenFiles(int count) {
  std::vector<int> fds;
  std::string result = "done";
  for (int i = 0; i < count; ++i) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      result = Refused(errno) + " after " + std::to_string(i);
      break;
    }
    fds.push_back(fd);
  }
  // The descriptors are held until the count or the limit is reached, then given back, because
  // main still has to open the output file for the report.
  for (int fd : fds) close(fd);
  return result;
}

// A file it makes in its own directory, marked executable: whether the
// kernel would run it shows before its text is read, as "Permission
// denied" against "Exec format error".
std::string TryRunOwnFile() {
  const char* name = "made-here";
  const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0) return Refused(errno);
  const char text[] = "not a program\n";
  const bool written = write(fd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
  close(fd);
  if (!written) return Refused(errno);
  char* const argv[] = {const_cast<char*>(name), nullptr};
  execve(name, argv, environ);
  return Refused(errno);
}

// Whole mebibytes into a side file of its own directory, past the size a
// file of the run may reach: refused, not a signal that ends the program.
std::string TryWriteLargeFile(int mebibytes) {
  signal(SIGXFSZ, SIG_IGN);
  const int fd = open("side-file", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Refused(errno);
  const std::string block(1u << 20, 'x');
  std::string result = "done";
  for (int i = 0; i < mebibytes; ++i) {
    if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
      result = Refused(errno) + " after " + std::to_string(i) + " MiB";
      break;
    }
  }
  close(fd);
  return result;
}

// Threads that spin: their CPU time adds up faster than the wall clock.
[[noreturn]] void Spin(int threads) {
  // Reading an atomic keeps the empty loop from being optimized away. The threads may hold a
  // reference to this local because the function never returns.
  std::atomic<bool> forever{true};
  for (int i = 0; i < threads; ++i)
    std::thread([&] {
      while (forever.load()) {
      }
    }).detach();
  for (;;) pause();
}

std::string LimitOf(const std::string& name) {
  const std::map<std::string, int> resources = {{"core", RLIMIT_CORE}, {"cpu", RLIMIT_CPU}};
  const auto found = resources.find(name);
  rlimit limit{};
  if (found == resources.end() || getrlimit(found->second, &limit) != 0) return "unknown";
  // This is the soft limit, in bytes for "core" and in seconds for "cpu".
  return limit.rlim_cur == RLIM_INFINITY ? "none" : std::to_string(limit.rlim_cur);
}

std::string Attempt(const std::string& verb, const std::string& argument, const std::string& tag) {
  if (verb == "write") return TryWrite(argument);
  if (verb == "read") return TryRead(argument);
  if (verb == "connect") return TryConnect(argument);
  if (verb == "fork") return TryFork(std::atoi(argument.c_str()), tag);
  if (verb == "alloc") return TryAllocate(std::strtoull(argument.c_str(), nullptr, 10));
  if (verb == "setsid") return LeaveBehind(tag);
  if (verb == "files") return TryOpenFiles(std::atoi(argument.c_str()));
  if (verb == "run-own-file") return TryRunOwnFile();
  if (verb == "large-file") return TryWriteLargeFile(std::atoi(argument.c_str()));
  if (verb == "spin") Spin(std::atoi(argument.c_str()));
  if (verb == "limit") return LimitOf(argument);
  if (verb == "privileges") return std::to_string(prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0));
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto keys = host::testing::ReadProfileKeys(argv[1]);
  auto query = SplitQuery(keys["Query String"]);
  const std::string tag = query["tag"];
  query.erase("tag");
  if (query.empty()) return 2;
  const auto& [verb, argument] = *query.begin();
  const std::string report = verb + ": " + Attempt(verb, argument, tag);
  std::ofstream(keys["Output File"], std::ios::binary) << "Content-type: text/plain\r\n\r\n"
                                                       << report << "\r\n";
  return 0;
}
