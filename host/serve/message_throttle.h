// Keeps a message that comes again and again (a library's complaint about a
// full descriptor table, say, once per attempt to accept) from filling the
// log: the first is written, then at most one per interval, with the count
// of those left out.
#ifndef WEBCRAFT_HOST_MESSAGE_THROTTLE_H_
#define WEBCRAFT_HOST_MESSAGE_THROTTLE_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

namespace host {

class MessageThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit MessageThrottle(Clock::duration interval) : interval_(interval) {}

  /// Whether a message of `kind` (its format, as the library passes it)
  /// arriving at `now` is written; when it is, `left_out` says how many of
  /// its kind were not since the last one that was. Thread-safe.
  bool Admit(const void* kind, Clock::time_point now, uint64_t& left_out);

 private:
  struct Seen {
    Clock::time_point written;
    uint64_t leftOut = 0;
  };
  const Clock::duration interval_;
  std::mutex mutex_;
  std::map<const void*, Seen> seen_;
};

}  // namespace host

#endif  // WEBCRAFT_HOST_MESSAGE_THROTTLE_H_
