#include "host/gateway/admission.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace host {
namespace {

std::size_t DefaultRunningCap() {
  // The cores this process may run on (taskset, a cgroup's cpuset), not all
  // the machine has. A program spends part of its short life waiting (its
  // start, its exit, the server's reading of its files), so a core serves
  // more than two at once: three per core gave 4-8% more requests a second
  // than two, at 16 and 64 clients on 3 cores, with about the same slowest 1%;
  // four and more lengthened that, and gave no more.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const std::size_t cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                                ? static_cast<std::size_t>(CPU_COUNT(&allowed))
                                : std::thread::hardware_concurrency();
  return std::max<std::size_t>(3, 3 * cores);
}

}  // namespace

Admission::Admission(std::optional<std::size_t> running_cap, std::optional<std::size_t> queue_cap)
    : running_cap_(std::max<std::size_t>(running_cap.value_or(DefaultRunningCap()), 1)),
      queue_cap_(queue_cap.value_or(std::max<std::size_t>(64, 4 * running_cap_))) {}

Admission::Slot::~Slot() {
  if (owner_) owner_->Release();
}

Admission::Slot Admission::Acquire(std::chrono::milliseconds max_wait) {
  std::unique_lock lock(mutex_);
  if (running_ < running_cap_ && queue_.empty()) {
    ++running_;
    return Slot(this);
  }
  if (queue_.size() >= queue_cap_) return Slot();
  Waiter me;
  const auto place = queue_.insert(queue_.end(), &me);
  if (!me.handed.wait_for(lock, max_wait, [&me] { return me.granted; })) {
    queue_.erase(place);
    return Slot();
  }
  return Slot(this);  // counted among the running by whoever handed it over
}

void Admission::Release() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) {
    --running_;
    return;
  }
  Waiter* first = queue_.front();
  queue_.pop_front();
  first->granted = true;
  first->handed.notify_one();
}

std::size_t Admission::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::size_t Admission::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace host
