#include "host/gateway/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cgi/testing/scratch_directory.h"

namespace host {
namespace {

constexpr FrontEnd kFrontEnds[] = {FrontEnd::kServe, FrontEnd::kFcgi, FrontEnd::kCgi};

TEST(Settings, NameEachFlagAndVariableOnceForEachFrontEnd) {
  for (FrontEnd front_end : kFrontEnds) {
    std::set<std::string> names;
    for (const Setting& setting : Settings()) {
      if (!setting.TakenBy(front_end)) continue;
      const char* name = front_end == FrontEnd::kCgi ? setting.variable : setting.flag;
      if (!name) continue;
      EXPECT_TRUE(names.insert(name).second) << name << " twice for " << FrontEndName(front_end);
    }
  }
}

// What bounds or grants a program run cannot be one front end's alone:
// a setting webcraft-cgi reads is taken by both servers too.
TEST(Settings, GiveEverySettingOfTheAdapterToBothServers) {
  for (const Setting& setting : Settings()) {
    if (!setting.variable || !setting.flag) continue;
    EXPECT_TRUE(setting.TakenBy(FrontEnd::kServe) && setting.TakenBy(FrontEnd::kFcgi) &&
                setting.TakenBy(FrontEnd::kCgi))
        << setting.flag;
  }
}

// The guide's table of grants (docs/confinement.md): each row's flags and variables are one
// setting's, taken by all three front ends, and every grant is in it.
TEST(Settings, MatchTheGuidesTableOfGrants) {
  std::ifstream readme(WEBCRAFT_GRANTS_GUIDE);
  ASSERT_TRUE(readme.is_open());
  std::stringstream text;
  text << readme.rdbuf();
  const std::string all = text.str();
  const std::size_t table =
      all.find("| webcraft-serve and webcraft-fcgi | webcraft-cgi (environment) |");
  ASSERT_NE(table, std::string::npos) << "the guide's table of grants";
  std::set<std::string> in_table;
  std::istringstream rows(all.substr(table));
  std::string row;
  std::getline(rows, row);
  std::getline(rows, row);  // the rule under the heading
  const std::regex flag("`(--[a-z-]+)");
  const std::regex variable("`(WEBCRAFT_[A-Z_]+)");
  while (std::getline(rows, row) && row.rfind("|", 0) == 0) {
    const std::string flags = row.substr(0, row.find('|', 1));
    const std::string variables =
        row.substr(flags.size(), row.find('|', flags.size() + 1) - flags.size());
    std::vector<std::string> row_flags, row_variables;
    for (std::sregex_iterator at(flags.begin(), flags.end(), flag), end; at != end; ++at)
      row_flags.push_back((*at)[1]);
    for (std::sregex_iterator at(variables.begin(), variables.end(), variable), end; at != end;
         ++at)
      row_variables.push_back((*at)[1]);
    ASSERT_EQ(row_flags.size(), row_variables.size()) << row;
    for (std::size_t i = 0; i < row_flags.size(); ++i) {
      in_table.insert(row_flags[i]);
      const Setting* found = nullptr;
      for (const Setting& setting : Settings())
        if (setting.flag && row_flags[i] == setting.flag) found = &setting;
      ASSERT_NE(found, nullptr) << row_flags[i];
      EXPECT_EQ(found->variable ? found->variable : "", row_variables[i]) << row_flags[i];
      EXPECT_EQ(found->frontEnds, kAllFrontEnds) << row_flags[i];
    }
  }
  bool grants = false;
  for (const Setting& setting : Settings()) {
    grants = grants || (setting.heading != nullptr);
    if (grants && setting.flag) {
      EXPECT_TRUE(in_table.count(setting.flag)) << setting.flag;
    }
  }
}

TEST(Settings, GiveWebcraftFcgiEveryGrantAndLimit) {
  ServerConfig config;
  ASSERT_EQ(ParseOptions(FrontEnd::kFcgi,
                         {"--program-reads",
                          "/usr",
                          "--program-connects",
                          "--program-reads",
                          "/etc",
                          "--run-as",
                          "www-data",
                          "--require-confinement",
                          "--max-address-space",
                          "0",
                          "--max-open-files",
                          "64",
                          "--max-processes",
                          "8",
                          "--wine-prefix",
                          "/srv/wine",
                          "--max-output",
                          "1000",
                          "--listen",
                          "unix:/run/w.sock"},
                         config),
            "");
  const Confinement& confinement = config.gateway.limits.confinement;
  EXPECT_EQ(confinement.programReads, (std::vector<std::string>{"/usr", "/etc"}));
  EXPECT_TRUE(confinement.allowConnect);
  EXPECT_TRUE(confinement.requireConfinement);
  EXPECT_EQ(confinement.runAs, "www-data");
  EXPECT_EQ(config.gateway.limits.maxAddressSpace, 0u);
  EXPECT_EQ(config.gateway.limits.maxOpenFiles, 64u);
  EXPECT_EQ(config.gateway.limits.maxProcesses, 8u);
  EXPECT_EQ(config.gateway.limits.maxOutputBytes, 1000u);
  EXPECT_EQ(config.winePrefix, "/srv/wine");
  EXPECT_EQ(config.listenSocket, "unix:/run/w.sock");
  // The web server's SERVER_ADMIN is told unless --admin says otherwise.
  EXPECT_EQ(config.gateway.settings.serverAdmin, "");
}

// A switch takes no value, wherever it stands: the flag after it is a flag.
TEST(Settings, ReadASwitchWithoutAValue) {
  for (FrontEnd front_end : {FrontEnd::kServe, FrontEnd::kFcgi}) {
    ServerConfig config;
    ASSERT_EQ(ParseOptions(front_end,
                           {"--program-connects", "--debug-mode", "--require-confinement",
                            "--max-body", "5"},
                           config),
              "");
    EXPECT_TRUE(config.gateway.limits.confinement.allowConnect);
    EXPECT_TRUE(config.gateway.settings.debugMode);
    EXPECT_TRUE(config.gateway.limits.confinement.requireConfinement);
    EXPECT_EQ(config.limits.maxBodyBytes, 5u);
  }
}

TEST(Settings, RefuseWhatAFrontEndDoesNotTake) {
  const struct {
    FrontEnd frontEnd;
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {FrontEnd::kFcgi,
       {"--min-send-rate", "10"},
       "unknown flag: --min-send-rate (webcraft-fcgi --help lists every flag)"},
      {FrontEnd::kFcgi,
       {"--access-log", "x"},
       "unknown flag: --access-log (webcraft-fcgi --help lists every flag)"},
      {FrontEnd::kFcgi,
       {"--socket-mode", "0999"},
       "--socket-mode: wants an octal mode such as 0660, not 0999"},
      {FrontEnd::kFcgi,
       {"--socket-mode", "01777"},
       "--socket-mode: wants an octal mode such as 0660, not 01777"},
      {FrontEnd::kFcgi, {"--max-body", "lots"}, "--max-body: not a number: lots"},
      {FrontEnd::kFcgi, {"--program-reads", "usr"}, "--program-reads: not an absolute path: usr"},
      {FrontEnd::kFcgi, {"--run-as"}, "--run-as wants a value"},
      {FrontEnd::kServe,
       {"--listen", "unix:/run/w.sock"},
       "--listen: wants ADDRESS:PORT, not unix:/run/w.sock"},
  };
  for (const auto& c : cases) {
    ServerConfig config;
    EXPECT_EQ(ParseOptions(c.frontEnd, c.args, config), c.error);
  }
}

// A slip of the keyboard is answered with the flag it most likely meant;
// a word that is near no flag gets no guess.
TEST(Settings, NameTheNearestFlagToAMisspeltOne) {
  const struct {
    FrontEnd frontEnd;
    const char* typed;
    const char* meant;  ///< nullptr: no guess
  } cases[] = {
      {FrontEnd::kServe, "--progam-names", "--program-names"},
      {FrontEnd::kServe, "--lisen", "--listen"},
      {FrontEnd::kServe, "--max-bdoy", "--max-body"},
      {FrontEnd::kServe, "-help", "--help"},
      {FrontEnd::kFcgi, "--socket-grop", "--socket-group"},
      {FrontEnd::kFcgi, "--socketmode", "--socket-mode"},
      {FrontEnd::kFcgi, "--port", nullptr},
      {FrontEnd::kServe, "--verbose", nullptr},
  };
  for (const auto& c : cases) {
    ServerConfig config;
    const std::string error = ParseOptions(c.frontEnd, {c.typed}, config);
    EXPECT_EQ(error.rfind(std::string("unknown flag: ") + c.typed + " (", 0), 0u) << error;
    if (c.meant)
      EXPECT_NE(error.find(std::string("did you mean ") + c.meant + "?"), std::string::npos)
          << error;
    else
      EXPECT_EQ(error.find("did you mean"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(Settings, ReadTheAdaptersVariables) {
  ServerConfig config;
  ASSERT_EQ(ReadSettingVariables({{"WEBCRAFT_PROGRAM_READS", "/usr:/etc"},
                                  {"WEBCRAFT_PROGRAM_CONNECTS", "Yes"},
                                  {"WEBCRAFT_REQUIRE_CONFINEMENT", "No"},
                                  {"WEBCRAFT_DEADLINE_MS", "1500"},
                                  {"WEBCRAFT_MAX_BODY", "100"},
                                  {"WEBCRAFT_RUN_AS", "www-data"},
                                  {"WEBCRAFT_TEMP_ROOT", "/var/tmp/w"},
                                  {"WEBCRAFT_MAX_PROCESSES", ""}},
                                 config),
            "");
  const Confinement& confinement = config.gateway.limits.confinement;
  EXPECT_EQ(confinement.programReads, (std::vector<std::string>{"/usr", "/etc"}));
  EXPECT_TRUE(confinement.allowConnect);
  EXPECT_FALSE(confinement.requireConfinement);
  EXPECT_EQ(config.gateway.limits.deadline, std::chrono::milliseconds(1500));
  EXPECT_EQ(config.limits.maxBodyBytes, 100u);
  EXPECT_EQ(confinement.runAs, "www-data");
  EXPECT_EQ(config.gateway.tempRoot, "/var/tmp/w");
  EXPECT_EQ(config.gateway.limits.maxProcesses, ServerConfig().gateway.limits.maxProcesses);
  EXPECT_FALSE(VariableIsSet({{"WEBCRAFT_MAX_PROCESSES", ""}}, "--max-processes"));
  EXPECT_TRUE(VariableIsSet({{"WEBCRAFT_MAX_PROCESSES", "4"}}, "--max-processes"));

  EXPECT_EQ(ReadSettingVariables({{"WEBCRAFT_MAX_BODY", "64M"}}, config),
            "WEBCRAFT_MAX_BODY: not a number: 64M");
  EXPECT_EQ(ReadSettingVariables({{"WEBCRAFT_PROGRAM_READS", "/usr:lib"}}, config),
            "WEBCRAFT_PROGRAM_READS: not an absolute path: lib");
}

// Each help text lists what its front end takes, and nothing it refuses.
TEST(Settings, ListInEachUsageWhatItsFrontEndTakes) {
  for (FrontEnd front_end : kFrontEnds) {
    const std::string usage = UsageOf(front_end);
    for (const Setting& setting : Settings()) {
      const char* name = front_end == FrontEnd::kCgi ? setting.variable : setting.flag;
      if (!name) continue;
      bool taken = false;
      for (const Setting& other : Settings()) {
        const char* its = front_end == FrontEnd::kCgi ? other.variable : other.flag;
        taken = taken || (its && std::string(its) == name && other.TakenBy(front_end));
      }
      const bool listed =
          usage.find(std::string("  ") + name + (front_end == FrontEnd::kCgi ? "" : " ")) !=
              std::string::npos ||
          usage.find(std::string("  ") + name + "\n") != std::string::npos;
      EXPECT_EQ(listed, taken) << name << " in " << FrontEndName(front_end);
    }
  }
}

TEST(ParseServeOptions, ReadsFlagsAndNamesTheBadOne) {
  ServerConfig config;
  EXPECT_EQ(ParseServeOptions({"--listen",
                               "0.0.0.0:9000",
                               "--admin",
                               "a@b",
                               "--debug-mode",
                               "--deadline",
                               "5",
                               "--program-names",
                               "pizza,sample",
                               "--queue",
                               "0",
                               "--queue-wait",
                               "2",
                               "--max-connections-per-ip",
                               "4",
                               "--min-send-rate",
                               "0",
                               "--program-reads",
                               "/srv/a",
                               "--program-reads",
                               "/srv/b",
                               "--program-connects",
                               "--run-as",
                               "www-data",
                               "--max-processes",
                               "0",
                               "--max-address-space",
                               "0"},
                              config),
            "");
  const Confinement& confinement = config.gateway.limits.confinement;
  EXPECT_EQ(confinement.programReads, (std::vector<std::string>{"/srv/a", "/srv/b"}));
  EXPECT_TRUE(confinement.allowConnect);
  EXPECT_FALSE(confinement.requireConfinement);
  EXPECT_EQ(confinement.runAs, "www-data");
  EXPECT_EQ(config.gateway.limits.maxProcesses, 0u);
  EXPECT_EQ(config.gateway.limits.maxAddressSpace, 0u);
  EXPECT_EQ(config.listenAddress, "0.0.0.0");
  EXPECT_EQ(config.port, 9000);
  EXPECT_EQ(config.gateway.settings.serverAdmin, "a@b");
  EXPECT_TRUE(config.gateway.settings.debugMode);
  EXPECT_EQ(config.gateway.limits.deadline, std::chrono::seconds(5));
  EXPECT_EQ(config.programs, (std::set<std::string>{"pizza", "sample"}));
  EXPECT_EQ(config.limits.queueCap, 0u);  // zero is a setting, not "the default"
  EXPECT_EQ(config.gateway.queueWait, std::chrono::seconds(2));
  EXPECT_EQ(config.limits.maxConnectionsPerIp, 4u);
  EXPECT_EQ(config.limits.slow.minSendBytesPerSecond, 0u);
  EXPECT_EQ(ParseServeOptions({"--listen", "[::1]:80"}, config), "");
  EXPECT_EQ(config.listenAddress, "::1");

  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--listen", "localhost"},
                                              {"--listen", "1.2.3.4:70000"},
                                              {"--deadline", "soon"},
                                              {"--program-names", "../bin/sh"},
                                              {"--root"},
                                              {"--bogus"},
                                              {"--program-reads", "relative/dir"}}) {
    const std::string error = ParseServeOptions(bad, config);
    const std::size_t named = error.find(bad[0]);
    EXPECT_NE(named, std::string::npos) << error;
    EXPECT_EQ(error.find(bad[0], named + 1), std::string::npos) << "named twice: " << error;
  }
}

TEST(ParseServeOptions, GivesTheProgramsAnAdminAddressByDefault) {
  ServerConfig config;
  ASSERT_EQ(ParseServeOptions({"--server-name", "shop.example"}, config), "");
  EXPECT_EQ(config.gateway.settings.serverAdmin, "webmaster@shop.example");
  ServerConfig own;
  ASSERT_EQ(ParseServeOptions({"--admin", "me@example.org"}, own), "");
  EXPECT_EQ(own.gateway.settings.serverAdmin, "me@example.org");
}

TEST(CheckServeConfig, RefusesWhatWouldFailEveryRequest) {
  cgi::testing::ScratchDirectory scratch("webcraft-check");
  const std::string base = scratch.path();
  std::filesystem::create_directory(base + "/docroot");
  std::filesystem::create_directory(base + "/bin");
  std::ofstream(base + "/bin/prog") << "#!/bin/sh\n";
  std::filesystem::permissions(base + "/bin/prog", std::filesystem::perms::owner_all);
  std::ofstream(base + "/bin/plain") << "not a program";
  std::filesystem::create_directory(base + "/bin/folder");
  auto config_with = [&](const std::string& root, const std::string& programs,
                         std::set<std::string> names) {
    ServerConfig config;
    config.documentRoot = root;
    config.gateway.programDir = programs;
    config.programs = std::move(names);
    return config;
  };
  EXPECT_EQ(CheckServeConfig(config_with(base + "/docroot", base + "/bin", {"prog"})), "");
  struct Case {
    ServerConfig config;
    std::string error;
  } cases[] = {
      {config_with(base + "/none", base + "/bin", {"prog"}),
       "--root: no such folder: " + base + "/none"},
      {config_with(base + "/bin/prog", base + "/bin", {"prog"}),
       "--root: no such folder: " + base + "/bin/prog"},
      {config_with(base + "/docroot", base + "/none", {"prog"}),
       "--programs: no such folder: " + base + "/none"},
      {config_with(base + "/docroot", base + "/bin", {"prog", "foo"}),
       "--program-names: no executable program " + base + "/bin/foo"},
      {config_with(base + "/docroot", base + "/bin", {"folder"}),
       "--program-names: no executable program " + base + "/bin/folder"},
      {config_with(base + "/docroot", base + "/bin", {"plain"}),  // no execute bit, even for root
       "--program-names: no executable program " + base + "/bin/plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckServeConfig(c.config), c.error);
}

}  // namespace
}  // namespace host
