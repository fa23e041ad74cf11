#include "host/translate/form_urlencoded.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(UrlComponentTest, DecodesLikeABrowserSends) {
  const std::pair<const char*, std::string> cases[] = {
      {"a+b", "a b"},
      {"%41%62%2b", "Ab+"},
      {"%zz%4", "%zz%4"},
      {"100%", "100%"},
      {"%0D%0A", "\r\n"},
      {"%00", std::string(1, '\0')},
      {"", ""},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(DecodeUrlComponent(text), want) << text;
  }
}

TEST(UrlEncodedFormTest, SplitsPairsAndKeepsTheirPlace) {
  const std::string body = "name=Ann+Lee&&flag&topping=a%26b&=v&e=";
  std::vector<FormField> fields = DecodeUrlEncodedForm(body);
  struct Want {
    const char* name;
    const char* value;
    const char* raw;
  };
  const Want want[] = {
      {"name", "Ann Lee", "Ann+Lee"}, {"flag", "", ""},
      {"topping", "a&b", "a%26b"},    {"", "v", "v"},
      {"e", "", ""},
  };
  ASSERT_EQ(fields.size(), std::size(want));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(fields[i].name, want[i].name) << i;
    EXPECT_EQ(fields[i].value, want[i].value) << i;
    EXPECT_EQ(body.substr(fields[i].rawOffset, fields[i].rawLength),
              want[i].raw)
        << i;
  }
}

TEST(UrlEncodedFormTest, StopsOnePairPastTheLimit) {
  std::string body;
  for (int i = 0; i < 1000; ++i) body += "a&";
  body += "last=1";
  std::vector<FormField> fields = DecodeUrlEncodedForm(body, 100);
  ASSERT_EQ(fields.size(), 101u);
  EXPECT_EQ(fields.back().name, "a");
  EXPECT_EQ(DecodeUrlEncodedForm(body, 1001).back().name, "last");
  EXPECT_EQ(DecodeUrlEncodedForm(body).size(), 1001u);
}

TEST(UrlEncodedFormTest, EmptyBodyHasNoFields) {
  EXPECT_TRUE(DecodeUrlEncodedForm("").empty());
  EXPECT_TRUE(DecodeUrlEncodedForm("&&").empty());
}

}  // namespace
}  // namespace host
