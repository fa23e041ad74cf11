// Request bodies go to their content files as they arrive and stay there
// until their program has run; together they may not pass a budget, however
// many clients send at once, since a memory-backed temp root keeps them in
// memory after all.
#ifndef WEBCRAFT_HOST_BODY_BUDGET_H_
#define WEBCRAFT_HOST_BODY_BUDGET_H_

#include <atomic>
#include <cstdint>
#include <utility>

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

/// One request's part of a budget: what its body has taken, given back at
/// once by GiveBack, and at the latest when the share goes.
class BodyShare {
 public:
  explicit BodyShare(BodyBudget& budget) : budget_(&budget) {}
  BodyShare(BodyShare&& other) noexcept
      : budget_(other.budget_), held_(std::exchange(other.held_, 0)) {}
  BodyShare& operator=(BodyShare&&) = delete;
  ~BodyShare() { GiveBack(); }

  /// Takes `bytes` more; false, taking nothing, when the budget has no room.
  bool Take(uint64_t bytes) {
    if (!budget_->Reserve(bytes)) return false;
    held_ += bytes;
    return true;
  }
  void GiveBack() {
    budget_->Release(held_);
    held_ = 0;
  }
  uint64_t held() const { return held_; }

 private:
  BodyBudget* budget_;
  uint64_t held_ = 0;
};

}  // namespace host

#endif  // WEBCRAFT_HOST_BODY_BUDGET_H_
