#include "host/translate/profile_writer_text.h"

#include <gtest/gtest.h>

#include "cgi/profile_parser.h"

namespace host {
namespace {

// The string is built from the count GetString returns, so the comparison covers exactly that many
// bytes and does not rely on a terminating zero.
std::string ReadBack(const std::string& profile, const char* key) {
  cgi::ParsedProfile parsed = cgi::ParsedProfile::Parse(profile);
  std::vector<char> buffer(4096);
  uint32_t n = parsed.GetString("S", key, buffer.data(), 4096);
  return std::string(buffer.data(), n);
}

TEST(ProfileValueTextTest, EveryWrittenValueReadsBackExactly) {
  const std::string values[] = {
      "plain",
      "",
      " lead",
      "trail ",
      "\ttabs\t",
      "\"quoted\"",
      "'single'",
      "\"",
      "'",
      "\"\"",
      "\" inner \"",
      "a\"b'c",
      "=x=y",
      ";not a comment",
      "[not] a section",
      "\"open",
      "close'",
      std::string(kMaxProfileValue, 'v'),
      " " + std::string(kMaxProfileValue - 2, 'w'),
      "\xE9t\xE9",
  };
  for (const std::string& value : values) {
    std::optional<std::string> text = ProfileValueText(value);
    std::string shown = value.substr(0, 40) + " (" + std::to_string(value.size()) + " bytes)";
    ASSERT_TRUE(text.has_value()) << shown;
    std::string profile = "[S]\r\nK=" + *text + "\r\nNext=1\r\n";
    EXPECT_TRUE(ReadBack(profile, "K") == value) << shown;
    EXPECT_EQ(ReadBack(profile, "Next"), "1") << shown;
  }
}

TEST(ProfileValueTextTest, RefusesWhatTheReaderCannotReturn) {
  for (const std::string& value :
       {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3),
        std::string(kMaxProfileValue + 1, 'v'), " " + std::string(kMaxProfileValue - 1, 'w')}) {
    EXPECT_EQ(ProfileValueText(value), std::nullopt) << value.size();
  }
}

TEST(ProfileKeyTest, AcceptsOnlyKeysTheReaderListsAndFindsAsWritten) {
  for (const char* good : {"name", "topping_1", "Server Port", "a.b-c", "x;y", "\xE9l\xE8ve"}) {
    EXPECT_EQ(ProfileKeyProblem(good), std::nullopt) << good;
    std::string profile = std::string("[S]\r\n") + good + "=v\r\n";
    EXPECT_EQ(ReadBack(profile, good), "v") << good;
  }
  for (const char* bad :
       {"", "a=b", " lead", "trail\t", ";comment", "#x", "[s]", "a]", "line\nbreak"}) {
    EXPECT_NE(ProfileKeyProblem(bad), std::nullopt) << bad;
  }
}

TEST(LiteralFormValueTest, KeepsOnlyValuesThatNeedNoQuoting) {
  const std::pair<std::string, bool> cases[] = {
      {"pepperoni", true},
      {"", true},
      {"a \"b\" c", true},
      {std::string(kMaxLiteralValue, 'x'), true},
      {std::string(kMaxLiteralValue + 1, 'x'), false},
      {" x", false},
      {"x\t", false},
      {"\"x\"", false},
      {"'x'", false},
      {"a\nb", false},
      {"a\x7f", false},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(IsLiteralFormValue(value), want) << "[" << value << "]";
  }
}

}  // namespace
}  // namespace host
