// Cuts off clients that hold a connection without getting on with their
// request: one that trickles its header block, sends its body below a
// minimum rate, or reads its response below one. The HTTP library only knows
// an idle timeout, which a client sending or reading one byte now and then
// never reaches.
#ifndef WEBCRAFT_HOST_SLOW_CLIENT_GUARD_H_
#define WEBCRAFT_HOST_SLOW_CLIENT_GUARD_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "host/gateway/gateway_config.h"

namespace host {

class SlowClientGuard {
 public:
  explicit SlowClientGuard(const SlowClientLimits& limits);
  ~SlowClientGuard();
  SlowClientGuard(const SlowClientGuard&) = delete;
  SlowClientGuard& operator=(const SlowClientGuard&) = delete;

  /// The connection is open on `fd` and its first request has begun.
  void Opened(const void* connection, int fd);
  /// Its header block is complete: from now on its body rate counts.
  void HeadersDone(const void* connection);
  /// `bytes` more of the body arrived.
  void BodyReceived(const void* connection, uint64_t bytes);
  /// The whole request is in; the server works on it, the client waits.
  void RequestDone(const void* connection);
  /// A response of `bytes` is queued: from now on the client's reading counts.
  void Sending(const void* connection, uint64_t bytes);
  /// The response went out; the connection may carry another request.
  void ResponseSent(const void* connection);
  /// The connection is closed (before its descriptor is).
  void Closed(const void* connection);

  /// How many connections were cut off so far.
  uint64_t cut_count() const;

 private:
  enum class Phase { kHeaders, kBody, kServing, kSending, kIdle };
  struct Entry {
    int fd;
    unsigned long long socketId;  ///< the socket's inode, to know it is still this one
    Phase phase;
    std::chrono::steady_clock::time_point since;
    uint64_t bytes;  ///< of the body received, or of the response being sent
  };
  using Clock = std::chrono::steady_clock;

  void Enter(const void* connection, Phase phase, uint64_t bytes = 0);
  bool IsOverdue(const Entry& entry, Clock::time_point now) const;
  void Watch();

  const SlowClientLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  uint64_t cuts_ = 0;
  std::unordered_map<const void*, Entry> entries_;
  std::thread watcher_;
};

}  // namespace host

#endif  // WEBCRAFT_HOST_SLOW_CLIENT_GUARD_H_
