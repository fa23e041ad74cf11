#include "host/serve/slow_client_guard.h"

#include <sys/socket.h>
#include <sys/stat.h>

namespace host {

SlowClientGuard::SlowClientGuard(const SlowClientLimits& limits)
    : limits_(limits), watcher_([this] { Watch(); }) {}

SlowClientGuard::~SlowClientGuard() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  watcher_.join();
}

namespace {

unsigned long long SocketId(int fd) {
  struct stat info {};
  return fd >= 0 && fstat(fd, &info) == 0 ? static_cast<unsigned long long>(info.st_ino) : 0;
}

}  // namespace

void SlowClientGuard::Opened(const void* connection, int fd) {
  const unsigned long long id = SocketId(fd);
  std::lock_guard lock(mutex_);
  entries_[connection] = Entry{fd, id, Phase::kHeaders, Clock::now(), 0};
}

void SlowClientGuard::Enter(const void* connection, Phase phase, uint64_t bytes) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(connection);
  if (it == entries_.end()) return;
  it->second.phase = phase;
  it->second.since = Clock::now();
  it->second.bytes = bytes;
}

void SlowClientGuard::HeadersDone(const void* connection) { Enter(connection, Phase::kBody); }
void SlowClientGuard::RequestDone(const void* connection) { Enter(connection, Phase::kServing); }
void SlowClientGuard::ResponseSent(const void* connection) { Enter(connection, Phase::kIdle); }
void SlowClientGuard::Sending(const void* connection, uint64_t bytes) {
  Enter(connection, Phase::kSending, bytes);
}

void SlowClientGuard::BodyReceived(const void* connection, uint64_t bytes) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(connection);
  if (it != entries_.end()) it->second.bytes += bytes;
}

void SlowClientGuard::Closed(const void* connection) {
  std::lock_guard lock(mutex_);
  entries_.erase(connection);
}

uint64_t SlowClientGuard::cut_count() const {
  std::lock_guard lock(mutex_);
  return cuts_;
}

bool SlowClientGuard::IsOverdue(const Entry& entry, Clock::time_point now) const {
  const auto age = now - entry.since;
  switch (entry.phase) {
    case Phase::kHeaders:
      return age > limits_.headerDeadline;
    case Phase::kIdle:
      return age > limits_.keepAliveIdle + limits_.headerDeadline;
    case Phase::kServing:
      return false;
    // Measured on the whole response rather than on each write: a client
    // that reads in bursts is fine as long as it keeps up on average.
    case Phase::kSending: {
      if (age <= limits_.sendGrace || limits_.minSendBytesPerSecond == 0) return false;
      const double seconds = std::chrono::duration<double>(age - limits_.sendGrace).count();
      return seconds * static_cast<double>(limits_.minSendBytesPerSecond) >
             static_cast<double>(entry.bytes);
    }
    case Phase::kBody: {
      if (age <= limits_.bodyGrace) return false;
      const double seconds = std::chrono::duration<double>(age - limits_.bodyGrace).count();
      return static_cast<double>(entry.bytes) < seconds * limits_.minBodyBytesPerSecond;
    }
  }
  return false;
}

// Shutting the socket down (not closing it) makes the library see the end of
// the connection and close it in its own time, so no descriptor is closed
// under its feet. Should the library have closed the descriptor already and
// the number been reused, the socket's identity tells, and it is left alone.
void SlowClientGuard::Watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    stop_.wait_for(lock, std::chrono::milliseconds(200));
    const auto now = Clock::now();
    for (auto& [connection, entry] : entries_) {
      if (entry.fd >= 0 && IsOverdue(entry, now)) {
        if (SocketId(entry.fd) == entry.socketId) shutdown(entry.fd, SHUT_RDWR);
        entry.fd = -1;
        ++cuts_;
      }
    }
  }
}

}  // namespace host
