// The run sequence end to end: the real probe program on profiles written
// for each case.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cgi/testing/gateway_fixture.h"
#include "cgi/testing/probe_listing.h"

namespace cgi {
namespace {

using testing::ErrorPage;
using testing::GatewayFixture;
using testing::GatewayRun;
using testing::ListingValue;

TEST(RunRequest, WritesNoResponseWhenItFailsBeforeTheOutputFile) {
  GatewayFixture gateway;
  std::string out = gateway.OutputPath();
  struct Case {
    const char* what;
    std::string profile;
  };
  const Case cases[] = {
      {"bad Content Length", "[CGI]\nContent Length=12abc\n" + gateway.SystemSection()},
      {"Server Port past 16 bits", "[CGI]\nServer Port=40000\n" + gateway.SystemSection()},
      {"GMT Offset not a number", "[System]\nGMT Offset=five\nOutput File=" + out + "\n"},
      {"GMT Offset missing", "[System]\nOutput File=" + out + "\n"},
      {"Output File in a missing directory",
       "[System]\nGMT Offset=0\nOutput File=" + gateway.PathOf("none/out") + "\n"},
  };
  for (const Case& c : cases) {
    GatewayRun run = gateway.Run(CGI_PROBE_PATH, c.profile);
    EXPECT_EQ(run.exit_status, 1) << c.what;
    EXPECT_FALSE(run.output.has_value()) << c.what;
    // A server's start, with a profile, is never answered on the console.
    EXPECT_EQ(run.error_output, "") << c.what;
    std::filesystem::remove(out);
  }
}

// Started by hand, a program says on one line of standard error what it
// needs, and writes no response.
TEST(RunRequest, SaysWhatItNeedsWhenStartedByHand) {
  GatewayFixture gateway;
  gateway.WriteFile("no-output.ini", "[System]\nGMT Offset=0\nOutput File=\n");
  struct Case {
    std::vector<std::string> arguments;
    std::string message_start;
  };
  const std::string missing = gateway.PathOf("no-such-profile.ini");
  const Case cases[] = {
      {{}, "usage: cgi_probe PROFILE  (a webcraft "},
      {{"   "}, "usage: cgi_probe PROFILE "},
      {{"--help"}, "usage: cgi_probe PROFILE "},
      {{missing},
       "cgi_probe: cannot read the profile " + missing +
           ": No such file or directory (a webcraft "},
      {{gateway.PathOf("")},
       "cgi_probe: cannot read the profile " + gateway.PathOf("") + ": not a regular file ("},
      {{gateway.PathOf("no-output.ini")},
       "cgi_probe: the profile " + gateway.PathOf("no-output.ini") +
           " names no output file (the Output File key of its [System] section)"},
  };
  for (const Case& c : cases) {
    const std::string what = c.arguments.empty() ? "none" : c.arguments[0];
    GatewayRun run = gateway.RunWithArguments(CGI_PROBE_PATH, c.arguments);
    EXPECT_EQ(run.exit_status, 1) << what;
    EXPECT_FALSE(run.output.has_value()) << what;
    EXPECT_EQ(run.error_output.rfind(c.message_start, 0), 0u) << what << ": " << run.error_output;
    EXPECT_EQ(std::count(run.error_output.begin(), run.error_output.end(), '\n'), 1) << what;
  }
}

TEST(RunRequest, ReplacesALongPageByTheEscapedErrorPage) {
  GatewayFixture gateway;
  gateway.WriteFile("response.out", std::string(100000, 'o'));
  GatewayRun run = gateway.Run(CGI_PROBE_PATH,
                               "[CGI]\nLogical Path=/long-then-fail\n"
                               "Executable Path=/cgi-win/probe.exe\n"
                               "Server Admin=\"Web <master>\" & co\n" +
                                   gateway.SystemSection("Debug Mode=Yes\n"));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output,
            ErrorPage("/cgi-win/probe.exe", "probe failure after a long page &lt;&amp;&gt;",
                      "&quot;Web &lt;master&gt;&quot; &amp; co"));
}

TEST(RunRequest, AnswersAMissingFieldWithTheErrorPage) {
  GatewayFixture gateway;
  GatewayRun run =
      gateway.Run(CGI_PROBE_PATH, "[CGI]\nLogical Path=/missing-field\n" + gateway.SystemSection());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, ErrorPage("",
                                  "no form field named &quot;a name no request "
                                  "carries&quot;",
                                  ""));
}

TEST(RunRequest, ReportsAResponseThatCouldNotBeWritten) {
  GatewayFixture gateway;
  GatewayRun run = gateway.Run(CGI_PROBE_PATH, "[System]\nGMT Offset=0\nOutput File=/dev/full\n");
  EXPECT_EQ(run.exit_status, 1);
}

TEST(RunRequest, EmptiesAnExistingOutputFile) {
  GatewayFixture gateway;
  gateway.WriteFile("response.out", "older response\r\n");
  GatewayRun run =
      gateway.Run(CGI_PROBE_PATH, "[CGI]\nLogical Path=/silent\n" + gateway.SystemSection());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, "");
}

// A statically linked program whose start files hand its unwind table to
// the unwinder sorts the whole table at its first throw, which costs more
// than the rest of a request, and keeps the sorted copy on the heap.
TEST(RunRequest, LeavesNoSortedUnwindTableAfterTheFirstThrow) {
  GatewayFixture gateway;
  GatewayRun run =
      gateway.Run(CGI_PROBE_PATH, "[CGI]\nLogical Path=/first-throw\n" + gateway.SystemSection());
  ASSERT_EQ(run.exit_status, 0);
  std::string kept = ListingValue(run.output.value_or(""), "firstThrowHeap");
  ASSERT_FALSE(kept.empty());
  EXPECT_LT(std::stoul(kept), 1024u);
}

TEST(LoadRequest, ConvertsTheVariablesAndAppliesDefaults) {
  GatewayFixture gateway;
  std::string listing =
      gateway
          .Run(CGI_PROBE_PATH,
               "[CGI]\nServer Software=Web 1.0\nRequest Method=POST\n"
               "Content Length= 512 \nFrom=" +
                   std::string(5000, 'f') + "\n" + "[System]\nGMT Offset=-18000\nOutput File=" +
                   gateway.OutputPath() + "\nContent File=in.dat\n")
          .output.value_or("");
  EXPECT_EQ(ListingValue(listing, "serverSoftware"), "[Web 1.0]");
  EXPECT_EQ(ListingValue(listing, "serverPort"), "[-1]");
  EXPECT_EQ(ListingValue(listing, "contentLength"), "[512]");
  EXPECT_EQ(ListingValue(listing, "from"), "[" + std::string(4095, 'f') + "]");
  EXPECT_EQ(ListingValue(listing, "contentFile"), "[in.dat]");
  EXPECT_EQ(ListingValue(listing, "outputFile"), "[" + gateway.OutputPath() + "]");
  EXPECT_EQ(ListingValue(listing, "gmtOffset"), "[-0.20833333333333334]");
  EXPECT_EQ(ListingValue(listing, "debugMode"), "[false]");
  EXPECT_EQ(ListingValue(listing, "profilePath"), "[<profile>]");
}

TEST(LoadRequest, ReadsDebugModeFromACapitalY) {
  GatewayFixture gateway;
  const std::pair<const char*, const char*> cases[] = {
      {"Yes", "[true]"}, {"Y", "[true]"}, {"yes", "[false]"}, {"No", "[false]"}, {"", "[false]"},
  };
  for (auto [value, want] : cases) {
    GatewayRun run = gateway.Run(CGI_PROBE_PATH,
                                 gateway.SystemSection(std::string("Debug Mode=") + value + "\n"));
    EXPECT_EQ(ListingValue(run.output.value_or(""), "debugMode"), want) << "Debug Mode=" << value;
  }
}

TEST(LoadRequest, KeepsTheCommandLineTokens) {
  GatewayFixture gateway;
  gateway.WriteFile("request.ini", gateway.SystemSection());
  std::vector<std::string> arguments{gateway.PathOf("request.ini")};
  for (int i = 1; i <= 9; ++i) arguments.push_back("w" + std::to_string(i));
  std::string listing = gateway.RunWithArguments(CGI_PROBE_PATH, arguments).output.value_or("");
  EXPECT_EQ(ListingValue(listing, "commandArgs[0]"), "[<profile>]");
  EXPECT_EQ(ListingValue(listing, "commandArgs[7]"), "[w7]");
  EXPECT_EQ(ListingValue(listing, "commandArgs[8]"), "[w8 w9]");
}

}  // namespace
}  // namespace cgi
