// nginx spreading the programs over two webcraft-fcgi backends, as the
// guide shows for more than one machine (two loopback ports stand for the
// two machines). One backend is stopped with SIGTERM under load: what it
// has in flight must finish, nginx must move the new requests to the other,
// and no client may see a 5xx.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/deployed_server.h"
#include "host/testing/http_client.h"

namespace host::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A process the launcher has not reaped yet is a zombie: ended all the same.
bool EndedWithin(pid_t pid, milliseconds wait) {
  for (const auto until = Clock::now() + wait; Clock::now() < until;
       std::this_thread::sleep_for(milliseconds(20))) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_text, name, state;
    if (!(stat >> pid_text >> name >> state) || state == "Z") return true;
  }
  return false;
}

TEST(TwoBackendsTest, StoppingOneBackendUnderLoadLosesNoRequest) {
  DeployedServer server("nginx-two-backends");
  ASSERT_TRUE(server.started()) << server.error();
  ASSERT_EQ(server.backends().size(), 2u);
  const std::string order = "name=Ann&address=1+Main+St&phone=555&city=Pasadena&topping=pepperoni";

  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::map<int, int> statuses;
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] {
      while (!stop) {
        // Programs that take a while, so that some are in flight when the
        // backend is stopped; posted orders, which nginx never sends twice.
        const HttpReply reply = i % 2 ? Get(server.port(), "/cgi-win/fault.exe?sleep200")
                                      : Post(server.port(), "/cgi-win/pizza.exe",
                                             "application/x-www-form-urlencoded", order);
        std::lock_guard lock(mutex);
        ++statuses[reply.status];
      }
    });
  }
  std::this_thread::sleep_for(milliseconds(1000));
  const auto stopped = Clock::now();
  kill(server.backends()[0], SIGTERM);
  // It finishes its requests in flight (each well within a second) and goes.
  EXPECT_TRUE(EndedWithin(server.backends()[0], milliseconds(5000)));
  EXPECT_LT(Clock::now() - stopped, milliseconds(5000));
  std::this_thread::sleep_for(milliseconds(1500));
  stop = true;
  for (auto& client : clients) client.join();

  int answered = 0;
  for (const auto& [status, count] : statuses) {
    EXPECT_EQ(status, 200) << count << " requests got " << status;
    answered += count;
  }
  EXPECT_GT(answered, 40);
  EXPECT_TRUE(server.TempRootIsEmpty());
}

}  // namespace
}  // namespace host::testing
