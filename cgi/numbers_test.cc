#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "cgi/internal.h"

namespace cgi {
namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// For an accepted text `why` is left empty and is not read.
struct WholeCase {
  const char* text;
  int32_t min, max;
  std::optional<int32_t> want;  // none: refused
  const char* why;              // the end of the refusal's text
};

TEST(ParseWholeNumber, AcceptsPlainDecimalIntegersInRange) {
  const WholeCase cases[] = {
      {"8080", -32768, 32767, 8080, ""},
      {"  -12  ", kMin, kMax, -12, ""},
      {"+7", kMin, kMax, 7, ""},
      {"0042", kMin, kMax, 42, ""},
      {"2147483647", kMin, kMax, kMax, ""},
      {"-2147483648", kMin, kMax, kMin, ""},
      {"32767", -32768, 32767, 32767, ""},
      {"40000", -32768, 32767, {}, "is out of range (-32768 to 32767)"},
      {"2147483648", kMin, kMax, {}, "is out of range (-2147483648 to 2147483647)"},
      {"99999999999999999999999", -5, 5, {}, "is out of range (-5 to 5)"},
      {"12.5", kMin, kMax, {}, "is not a whole number"},
      {"-.5", kMin, kMax, {}, "is not a whole number"},
      {"1e3", kMin, kMax, {}, "is not a number"},
      {"abc", kMin, kMax, {}, "is not a number"},
      {"", kMin, kMax, {}, "is not a number"},
      {"-", kMin, kMax, {}, "is not a number"},
      {"0x10", kMin, kMax, {}, "is not a number"},
      {"1 2", kMin, kMax, {}, "is not a number"},
      {"\t5", kMin, kMax, {}, "is not a number"},
      {"+-5", kMin, kMax, {}, "is not a number"},
  };
  for (const WholeCase& c : cases) {
    try {
      int32_t have = ParseWholeNumber(c.text, c.min, c.max, "\"Key\"");
      EXPECT_EQ(std::optional<int32_t>(have), c.want) << "text " << c.text;
    } catch (const CgiError& error) {
      EXPECT_FALSE(c.want.has_value()) << "text " << c.text << ": " << error.description;
      EXPECT_EQ(error.description, std::string("\"Key\" value \"") + c.text + "\" " + c.why);
    }
  }
}

TEST(ParseRealNumber, AcceptsPlainDecimalRealsOnly) {
  EXPECT_EQ(ParseRealNumber("-18000", "o"), -18000.0);
  EXPECT_EQ(ParseRealNumber(" 0 ", "o"), 0.0);
  EXPECT_EQ(ParseRealNumber("+3600.5", "o"), 3600.5);
  EXPECT_EQ(ParseRealNumber(".5", "o"), 0.5);
  EXPECT_EQ(ParseRealNumber("5.", "o"), 5.0);
  for (const char* text :
       {"", "abc", "inf", "nan", "0x10", "1e", ".", "1.2.3", "1e3", "5 seconds"}) {
    EXPECT_THROW(ParseRealNumber(text, "o"), CgiError) << "text " << text;
  }
  // Past the largest double: refused, not read as infinity.
  EXPECT_THROW(ParseRealNumber(std::string(400, '9'), "o"), CgiError);
}

}  // namespace
}  // namespace cgi
