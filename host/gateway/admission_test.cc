#include "host/gateway/admission.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace host {
namespace {

// Each waiter joins the queue before the next one starts, so the order in
// which they get a slot is the order in which they asked; a freed slot goes
// to the first of them, never to a request that comes just then.
TEST(AdmissionQueue, HandsFreedSlotsOverFirstComeFirstServed) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  Admission admission(1, 3);
  std::optional<Admission::Slot> held(admission.Acquire(milliseconds(0)));
  ASSERT_TRUE(*held);
  std::mutex mutex;
  std::vector<int> served;
  std::promise<void> go;
  std::shared_future<void> went = go.get_future().share();
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      const Admission::Slot slot = admission.Acquire(seconds(10));
      {
        std::lock_guard lock(mutex);
        served.push_back(slot ? i : -1);
      }
      went.wait();
    });
    while (admission.waiting() < static_cast<std::size_t>(i) + 1) std::this_thread::yield();
  }
  EXPECT_FALSE(admission.Acquire(seconds(10)));  // the queue is full: turned away at once
  held.reset();
  EXPECT_FALSE(admission.Acquire(milliseconds(0)));  // the slot went to the first waiter
  go.set_value();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(admission.running(), 0u);
  EXPECT_EQ(admission.waiting(), 0u);
}

TEST(AdmissionQueue, AWaiterThatRunsOutOfTimeLeavesTheQueue) {
  Admission admission(1, 1);
  const Admission::Slot held = admission.Acquire(std::chrono::milliseconds(0));
  EXPECT_FALSE(admission.Acquire(std::chrono::milliseconds(20)));
  EXPECT_EQ(admission.waiting(), 0u);
  EXPECT_EQ(admission.running(), 1u);
}

}  // namespace
}  // namespace host
