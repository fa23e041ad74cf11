#include "host/gateway/access_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cgi/testing/scratch_directory.h"

namespace host {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Log tools read the line as the Common Log Format up to the byte count;
// the server's own fields come after it.
TEST(FormatAccessLine, WritesTheCommonLogFormatThenTheServersFields) {
  setenv("TZ", "UTC", 1);
  tzset();
  AccessRecord record;
  record.when = std::chrono::system_clock::from_time_t(1798015500);  // 2026-12-23 08:45 UTC
  record.peer = "127.0.0.1";
  record.method = "POST";
  record.target = "/cgi-win/pizza.exe";
  record.protocol = "HTTP/1.1";
  record.status = 500;
  record.bytes = 1234;
  record.duration = std::chrono::milliseconds(7);
  record.note = "exit 1: no form field named \"city\"";
  EXPECT_EQ(FormatAccessLine(record),
            "127.0.0.1 - - [23/Dec/2026:08:45:00 +0000] \"POST /cgi-win/pizza.exe HTTP/1.1\" "
            "500 1234 7ms exit 1: no form field named \"city\"\n");

  // Cut off in its header block: nothing known but the peer and the target,
  // which may hold anything the client sent.
  AccessRecord cut;
  cut.when = record.when;
  cut.peer = "::1";
  cut.target = "/a\r\nforged line";
  cut.bytes = -1;
  cut.endedEarly = true;
  EXPECT_EQ(FormatAccessLine(cut),
            "::1 - - [23/Dec/2026:08:45:00 +0000] \"- /a??forged line -\" - 0 0ms "
            "[connection ended early]\n");
  unsetenv("TZ");
  tzset();
}

// As logrotate does it: the file is moved away, the server told, and the
// next lines go to a new file at the old path.
TEST(AccessLog, AppendsAndOpensTheFileAnewWhenAsked) {
  cgi::testing::ScratchDirectory scratch("webcraft-log");
  const std::string path = scratch.path() + "/access.log";
  std::ofstream(path) << "kept\n";
  AccessLog log;
  ASSERT_EQ(log.Open(path), "");
  log.Write("one\n");
  ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
  log.Write("two\n");
  ASSERT_EQ(log.Reopen(), "");
  log.Write("three\n");
  EXPECT_EQ(ReadAll(path + ".1"), "kept\none\ntwo\n");
  EXPECT_EQ(ReadAll(path), "three\n");

  EXPECT_NE(log.Open(scratch.path() + "/no/such/folder/log").find("/no/such/folder/log"),
            std::string::npos);
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);  // the path can no longer be opened
  EXPECT_NE(log.Reopen().find(path), std::string::npos);
}

}  // namespace
}  // namespace host
