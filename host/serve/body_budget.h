// Request bodies go to their content files as they arrive and stay there
// until their program has run; together they may not pass a budget, however
// many clients send at once, since a memory-backed temp root keeps them in
// memory after all.
#pragma once

#include <atomic>
#include <cstdint>

namespace host {

class BodyBudget {
 public:
  explicit BodyBudget(uint64_t cap) : cap_(cap) {}

  /// Takes `bytes` from the budget; false, taking nothing, when they do
  /// not fit.
  bool Reserve(uint64_t bytes) {
    if (used_.fetch_add(bytes) + bytes <= cap_) return true;
    used_.fetch_sub(bytes);
    return false;
  }
  void Release(uint64_t bytes) { used_.fetch_sub(bytes); }

 private:
  const uint64_t cap_;
  std::atomic<uint64_t> used_{0};
};

}  // namespace host
