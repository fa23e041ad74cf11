#include "host/translate/form_urlencoded.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(UrlComponentTest, DecodesLikeABrowserSends) {
  const std::pair<const char*, std::string> cases[] = {
      {"a+b", "a b"},
      {"%41%62%2b", "Ab+"},
      {"%4F%4f%C3%A9%FF", "OO\xC3\xA9\xFF"},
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
      {"name", "Ann Lee", "Ann+Lee"},
      {"flag", "", ""},
      {"topping", "a&b", "a%26b"},
      {"", "v", "v"},
      {"e", "", ""},
  };
  ASSERT_EQ(fields.size(), std::size(want));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(fields[i].name, want[i].name) << i;
    EXPECT_EQ(fields[i].value, want[i].value) << i;
    EXPECT_EQ(body.substr(fields[i].rawOffset, fields[i].rawLength), want[i].raw) << i;
  }
}

TEST(UrlEncodedFormTest, StopsOnePairPastTheLimit) {
  std::string body;
  for (int i = 0; i < 1000; ++i) body += "a&";
  body += "last=1";
  std::vector<FormField> fields = DecodeUrlEncodedForm(body, 100);
  ASSERT_EQ(fields.size(), 101u);
  EXPECT_EQ(fields.back().name, "a");
  // The 1000 short pairs and the last one make 1001, which a limit of 1001 lets through to the
  // end.
  EXPECT_EQ(DecodeUrlEncodedForm(body, 1001).back().name, "last");
  EXPECT_EQ(DecodeUrlEncodedForm(body).size(), 1001u);
}

// However the body is cut into pieces, and wherever an escape falls, the
// pairs are those of the whole body.
TEST(UrlEncodedFormTest, PiecesDecodeAsTheWholeBody) {
  // In the first value "%%41" is a plain "%" and then "A". The final "%4" reaches its value only
  // when Finish flushes it.
  const std::string body = "a%41%4=%%41+b&&c=%2&%zz=1%&d=%4";
  const std::vector<FormField> whole = DecodeUrlEncodedForm(body);
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_EQ(whole[0].name, "aA%4");
  EXPECT_EQ(whole[0].value, "%A b");
  EXPECT_EQ(whole[3].value, "%4");
  for (std::size_t piece = 1; piece <= 4; ++piece) {
    UrlEncodedDecoder decoder({});
    for (std::size_t at = 0; at < body.size(); at += piece) {
      decoder.Feed(std::string_view(body).substr(at, piece));
    }
    decoder.Finish();
    const std::vector<FormField>& fields = decoder.Fields();
    ASSERT_EQ(fields.size(), whole.size()) << piece;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(fields[i].name, whole[i].name) << piece << " " << i;
      EXPECT_EQ(fields[i].value, whole[i].value) << piece << " " << i;
      EXPECT_EQ(fields[i].rawOffset, whole[i].rawOffset) << piece << " " << i;
      EXPECT_EQ(fields[i].rawLength, whole[i].rawLength) << piece << " " << i;
    }
  }
}

TEST(UrlEncodedFormTest, KeepsNoMoreThanItIsAskedTo) {
  // Values are kept up to 3 bytes and names up to 4. "%41BC" is five raw bytes but three decoded,
  // so it is kept; "abcd" is dropped yet still counted as 4; "namelonger" keeps 4 + 1 bytes.
  UrlEncodedDecoder decoder({SIZE_MAX, 3, 4});
  decoder.Feed("abc=%41BC&long=abcd&namelonger=x");
  decoder.Finish();
  const std::vector<FormField>& fields = decoder.Fields();
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].value, "ABC");
  EXPECT_FALSE(fields[0].leftInBody);
  EXPECT_EQ(fields[1].value, "");
  EXPECT_TRUE(fields[1].leftInBody);
  EXPECT_EQ(fields[1].valueLength, 4u);
  EXPECT_EQ(fields[2].name, "namel");
}

TEST(UrlEncodedFormTest, EmptyBodyHasNoFields) {
  EXPECT_TRUE(DecodeUrlEncodedForm("").empty());
  EXPECT_TRUE(DecodeUrlEncodedForm("&&").empty());
}

}  // namespace
}  // namespace host
