#include "host/serve/admission.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace host {

Admission::Admission(std::size_t running_cap, std::size_t queue_cap)
    : running_cap_(std::max<std::size_t>(running_cap, 1)), queue_cap_(queue_cap) {}

Admission::Slot::~Slot() {
  if (owner_) owner_->Release();
}

Admission::Slot Admission::Acquire(std::chrono::milliseconds max_wait) {
  std::unique_lock lock(mutex_);
  if (running_ < running_cap_) {
    ++running_;
    return Slot(this);
  }
  if (waiting_ >= queue_cap_) return Slot();
  ++waiting_;
  const bool got = freed_.wait_for(lock, max_wait, [this] { return running_ < running_cap_; });
  --waiting_;
  if (!got) return Slot();
  ++running_;
  return Slot(this);
}

void Admission::Release() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  freed_.notify_one();
}

std::size_t Admission::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::size_t Admission::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::size_t Admission::DefaultCap() {
  // The cores this process may run on (taskset, a cgroup's cpuset), not all
  // the machine has: programs beyond twice those only wait for a core.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const std::size_t cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                                ? static_cast<std::size_t>(CPU_COUNT(&allowed))
                                : std::thread::hardware_concurrency();
  return std::max<std::size_t>(2, 2 * cores);
}

}  // namespace host
