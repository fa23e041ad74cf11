#include "cgi/unicode_text.h"

#include <gtest/gtest.h>

#include <string>

namespace cgi {
namespace {

using namespace std::string_literals;

struct DecodeCase {
  std::string bytes;
  std::string text;
  std::string shape;  // kMissingCharacter (\x7f) where the code page lacks one
};

TEST(DecodeUnicodeText, ReadsUtf8AsWindowsDoes) {
  const std::string mark = "\xef\xbb\xbf";
  const DecodeCase cases[] = {
      {"caf\xc3\xa9", "caf\xe9", "caf\xe9"},
      // Outside Latin-1: the code page's own bytes, best fits, or '?'.
      {"\xe2\x82\xac\xc5\xa0", "\x80\x8a", "\x80\x8a"},
      {"\xc4\x80\xc4\x81\xef\xbc\x9d\xc7\x85", "Aa=?", "\x7f\x7f\x7f\x7f"},
      {"\xc2\x81\xc2\x80", "\x81?", "\x81\x7f"},
      // Four bytes make a surrogate pair: two units, two characters.
      {"\xf0\x9f\x98\x80x", "??x", "\x7f\x7fx"},
      // Invalid sequences: each byte not taken into a sequence starts anew.
      {"\xff", "?", "\x7f"},
      {"\xc3x", "?x", "\x7fx"},
      {"\xc0\xaf", "??", "\x7f\x7f"},
      {"\xed\xa0\x80", "??", "\x7f\x7f"},
      {"\xe0\x80\x80", "??", "\x7f\x7f"},
      {"\xe2\x82\r", "?\r", "\x7f\r"},
      {"\xf4\x90\x80\x80", "???", "\x7f\x7f\x7f"},
      {"\xe9t\xe9\r\n", "?t?\r\n", "\x7ft\x7f\r\n"},
      {"\xf0\x9f\x98\r", "?\r", "\x7f\r"},
      // Cut by the end of the text: the rest is one character.
      {"a\xe2\x82", "a?", "a\x7f"},
      {"a\xe9"
       "b",
       "a?", "a\x7f"},
      {"a\xf0\x9f"
       "b",
       "a?", "a\x7f"},
      {"a\0b"s, "a\0b"s, "a\0b"s},
  };
  for (const DecodeCase& c : cases) {
    auto decoded = DecodeUnicodeText(mark + c.bytes);
    ASSERT_TRUE(decoded) << c.bytes;
    EXPECT_EQ(decoded->text, c.text) << c.bytes;
    EXPECT_EQ(decoded->shape, c.shape) << c.bytes;
  }
}

TEST(DecodeUnicodeText, ReadsUtf16OfEitherOrder) {
  const DecodeCase cases[] = {
      {"\xff\xfe"
       "c\0\xe9\0\x00\x01\xac\x20"s,
       "c\xe9"
       "A\x80",
       "c\xe9\x7f\x80"},
      {"\xfe\xff"
       "\0c\0\xe9\x01\x00\x20\xac"s,
       "c\xe9"
       "A\x80",
       "c\xe9\x7f\x80"},
      // A pair, a lone surrogate, and an odd last byte that is dropped.
      {"\xff\xfe"
       "\x3d\xd8\x00\xde"
       "\x00\xd8"
       "a\0"
       "x"s,
       "???a",
       "\x7f\x7f\x7f"
       "a"},
      {"\xff\xfe", "", ""},
  };
  for (const DecodeCase& c : cases) {
    auto decoded = DecodeUnicodeText(c.bytes);
    ASSERT_TRUE(decoded) << c.bytes;
    EXPECT_EQ(decoded->text, c.text) << c.bytes;
    EXPECT_EQ(decoded->shape, c.shape) << c.bytes;
  }
}

TEST(DecodeUnicodeText, LeavesTextWithoutAMarkAlone) {
  for (const char* bytes : {"", "[CGI]\r\n", "\xef\xbb", "\xfe", "\xbb\xbf"}) {
    EXPECT_FALSE(DecodeUnicodeText(bytes)) << bytes;
  }
}

}  // namespace
}  // namespace cgi
