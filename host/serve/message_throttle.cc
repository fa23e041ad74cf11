#include "host/serve/message_throttle.h"

namespace host {

bool MessageThrottle::Admit(const void* kind, Clock::time_point now, uint64_t& left_out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto [entry, first] = seen_.try_emplace(kind, Seen{now, 0});
  Seen& seen = entry->second;
  if (!first && now - seen.written < interval_) {
    ++seen.leftOut;
    return false;
  }
  left_out = seen.leftOut;
  seen = Seen{now, 0};
  return true;
}

}  // namespace host
