// A flood of large bodies must leave the server's memory as it was: bodies
// go to their content files, never into the server, whatever their form.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/http_client.h"
#include "host/testing/sanitizers.h"
#include "host/testing/test_server.h"

namespace host::testing {
namespace {

constexpr long kMiB = 1024;  // in the KiB that /proc counts in

// A figure of /proc/PID/status ("VmRSS", "VmHWM"), in KiB.
long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

std::string MultipartBody(std::size_t bytes) {
  std::string body;
  auto part = [&](int n, std::size_t size) {
    body += "--b\r\nContent-Disposition: form-data; name=\"f" + std::to_string(n) + "\"\r\n\r\n" +
            std::string(size, 'm') + "\r\n";
  };
  // Values for value files, read back from the content file, and one
  // upload left there.
  for (int n = 0; n < 90; ++n) part(n, 65535);
  part(90, bytes - body.size() - 200);
  return body + "--b--\r\n";
}

// Forty POSTs of `plain` and `multipart` at once; their statuses are added
// to `statuses`.
void Flood(uint16_t port, const std::string& plain, const std::string& multipart,
           std::vector<int>& statuses) {
  std::mutex mutex;
  std::vector<std::thread> senders;
  for (int i = 0; i < 40; ++i) {
    senders.emplace_back([&, i] {
      const bool form = i % 2 == 1;
      const std::string& body = form ? multipart : plain;
      Connection connection(port);
      const bool sent = connection.Send(
                            "POST /cgi-win/fault.exe HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
                            "Content-Type: " +
                            std::string(form ? "multipart/form-data; boundary=b" : "text/plain") +
                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n") &&
                        connection.Send(body);
      const int status = sent ? connection.Read().status : 0;
      std::lock_guard lock(mutex);
      statuses.push_back(status);
    });
  }
  for (std::thread& sender : senders) sender.join();
}

TEST(Flood, LargeBodiesLeaveTheServersMemoryAsItWas) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's own memory would be measured";
  ServeProcess serve({"--program-names", "fault", "--max-connections-per-ip", "0",
                      "--max-body-disk", std::to_string(256u << 20)});
  ASSERT_EQ(serve.error(), "");
  const std::size_t size = 12u << 20;
  const std::string plain(size, 'p');
  const std::string multipart = MultipartBody(size);
  ASSERT_EQ(Post(serve.port(), "/cgi-win/fault.exe", "text/plain", "warm").status, 200);
  const long idle = StatusKiB(serve.pid(), "VmRSS");
  // Clears the peak, so that VmHWM is the flood's own.
  std::ofstream(std::string("/proc/") + std::to_string(serve.pid()) + "/clear_refs") << "5";

  // Twice: memory the first flood left behind would add to the second's.
  std::vector<int> statuses;
  for (int round = 0; round < 2; ++round) Flood(serve.port(), plain, multipart, statuses);
  const long peak = StatusKiB(serve.pid(), "VmHWM");
  const long after = StatusKiB(serve.pid(), "VmRSS");

  ASSERT_EQ(statuses.size(), 80u);
  int answered = 0;
  for (int status : statuses) {
    EXPECT_TRUE(status == 200 || status == 503) << status;
    answered += status == 200;
  }
  EXPECT_GT(answered, 0);
  EXPECT_LT(peak - idle, 8 * kMiB) << "idle " << idle << " KiB, peak " << peak << " KiB, after "
                                   << after << " KiB; " << answered << " of 80 answered";
}

}  // namespace
}  // namespace host::testing
