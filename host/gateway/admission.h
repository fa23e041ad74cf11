// Bounds how many gateway programs run at once. A burst beyond the cap waits
// in a bounded queue, served first come first served, so that under load every
// request waits about as long as the others and none for ever longer; beyond
// the queue it is turned away at once, so that an overload costs clients a
// quick 503 rather than every request a long wait.
#ifndef WEBCRAFT_HOST_ADMISSION_H_
#define WEBCRAFT_HOST_ADMISSION_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>

namespace host {

class Admission {
 public:
  /// `running_cap` programs at once (at least 1; unset, three per core this
  /// process may run on), `queue_cap` waiting (unset, four times the
  /// running cap, at least 64: a burst of that many waits rather than
  /// getting 503).
  Admission(std::optional<std::size_t> running_cap, std::optional<std::size_t> queue_cap);

  /// A place among the running programs, given back when it goes.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Slot& operator=(Slot&&) = delete;
    ~Slot();
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    friend class Admission;
    explicit Slot(Admission* owner) : owner_(owner) {}
    Admission* owner_ = nullptr;
  };

  /// Answers a slot as soon as one is free and every request that came
  /// before has one. Answers an empty slot at once when the queue is full,
  /// or after `max_wait` in the queue.
  Slot Acquire(std::chrono::milliseconds max_wait);

  std::size_t running() const;
  std::size_t waiting() const;

 private:
  /// A request in the queue; a freed slot is handed to the first.
  struct Waiter {
    std::condition_variable handed;
    bool granted = false;
  };

  void Release();

  const std::size_t running_cap_;
  const std::size_t queue_cap_;
  mutable std::mutex mutex_;
  std::size_t running_ = 0;
  std::list<Waiter*> queue_;
};

}  // namespace host

#endif  // WEBCRAFT_HOST_ADMISSION_H_
