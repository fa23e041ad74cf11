#include "host/translate/form_multipart.h"

#include <gtest/gtest.h>

namespace host {
namespace {

// The CR LF at the end belongs to the delimiter that must follow, not to the value, so a body
// built from parts still needs "--XyZ--" after the last one. Headers "H" and value "v" give
// "--XyZ\r\nH\r\n\r\nv\r\n".
std::string Part(const std::string& headers, const std::string& value) {
  return "--XyZ\r\n" + headers + "\r\n\r\n" + value + "\r\n";
}

// A refusal is recorded as a failure with its reason, yet the test goes on with an empty list, so
// check the count before indexing the result.
std::vector<MultipartPart> ParseOk(const std::string& body) {
  auto result = ParseMultipartForm(body, "XyZ");
  if (auto* problem = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << "refused: " << *problem;
    return {};
  }
  return std::get<std::vector<MultipartPart>>(result);
}

std::string ValueOf(const std::string& body, const MultipartPart& part) {
  return body.substr(part.offset, part.length);
}

std::vector<std::string> Values(const std::string& body, const std::vector<MultipartPart>& parts) {
  std::vector<std::string> values;
  for (const MultipartPart& part : parts) values.push_back(ValueOf(body, part));
  return values;
}

// Feeding the body in pieces of several sizes finds what one feed finds.
void ExpectPiecesMatch(const std::string& body, const std::vector<MultipartPart>& whole) {
  for (std::size_t piece : {1, 2, 3, 7, 4096}) {
    MultipartParser parser("XyZ");
    for (std::size_t at = 0; at < body.size(); at += piece) {
      ASSERT_TRUE(parser.Feed(std::string_view(body).substr(at, piece))) << parser.Failure();
    }
    ASSERT_TRUE(parser.Finish()) << parser.Failure();
    ASSERT_EQ(parser.Parts().size(), whole.size()) << "pieces of " << piece;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(parser.Parts()[i].name, whole[i].name);
      EXPECT_EQ(parser.Parts()[i].offset, whole[i].offset);
      EXPECT_EQ(parser.Parts()[i].length, whole[i].length);
    }
  }
}

TEST(MultipartBoundaryTest, ReadsTheParameter) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"multipart/form-data; boundary=----abc", "----abc"},
      {"multipart/form-data; charset=x; BOUNDARY=\"a b;c\"", "a b;c"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=\"unended", std::nullopt},
  };
  for (const auto& [type, want] : cases) {
    EXPECT_EQ(MultipartBoundary(type), want) << type;
  }
  const std::string longest(70, 'b');
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=" + longest), longest);
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=" + longest + "b"), std::nullopt);
}

TEST(MultipartFormTest, GivesEachPartItsPlaceInTheBody) {
  const std::string tricky = "line\r\n--XyZ-not-quite\r\n--Xy\r\nend";
  const std::string body = "preamble\r\n" +
                           Part("Content-Disposition: form-data; name=\"topping\"", "pepperoni") +
                           Part("content-disposition: form-data; name=topping", "") +
                           Part(
                               "Content-Disposition: form-data; name=\"up\"; filename=\"a.txt\""
                               "\r\nContent-Type: text/plain",
                               tricky) +
                           "--XyZ--\r\nepilogue --XyZ\r\n";
  std::vector<MultipartPart> parts = ParseOk(body);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "topping");
  EXPECT_EQ(ValueOf(body, parts[0]), "pepperoni");
  EXPECT_EQ(parts[1].name, "topping");
  EXPECT_EQ(ValueOf(body, parts[1]), "");
  EXPECT_EQ(parts[2].name, "up");
  EXPECT_TRUE(parts[2].hasFilename);
  EXPECT_EQ(parts[2].filename, "a.txt");
  EXPECT_EQ(parts[2].contentType, "text/plain");
  EXPECT_EQ(ValueOf(body, parts[2]), tricky);
  EXPECT_FALSE(parts[0].hasFilename);
}

TEST(MultipartFormTest, FeedingInPiecesMatchesOneFeed) {
  // The first value is made of near delimiters, which fail at a second CR, at a single "-" and at
  // an "X" after padding. In "\r\r\n" the CR that breaks one match also begins the CR LF of the
  // next, so a parser that skipped it would misread what follows.
  const std::string body =
      "--XyZ  \r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n"
      "\r\n--XyZ\r\r\n--XyZ-\r\n--XyZ \tX\r\n" +
      Part("Content-Disposition: form-data; name=\"b\"", "") + "--XyZ--";
  std::vector<MultipartPart> whole = ParseOk(body);
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(ValueOf(body, whole[0]), "\r\n--XyZ\r\r\n--XyZ-\r\n--XyZ \tX");
  ExpectPiecesMatch(body, whole);
}

TEST(MultipartFormTest, TakesPaddingOfAnyLengthAfterEveryDelimiter) {
  const std::string named = "Content-Disposition: form-data; name=";
  // 70000 tabs run over many 4096-byte pieces, so the padding has to be recognised across feeds.
  for (const std::string& padding :
       {std::string(" \t"), std::string(17, ' '), std::string(70000, '\t')}) {
    SCOPED_TRACE(padding.size());
    const std::string opens = padding + "\r\n" + named;
    const std::string body = "--XyZ" + opens + "a\r\n\r\nv\r\n--XyZ" + opens +
                             "b\r\n\r\nw\r\n--XyZ--" + padding + "\r\nepilogue";
    std::vector<MultipartPart> parts = ParseOk(body);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "a");
    EXPECT_EQ(parts[1].name, "b");
    EXPECT_EQ(Values(body, parts), (std::vector<std::string>{"v", "w"}));
    ExpectPiecesMatch(body, parts);
  }
}

// Only padding and CR LF, or the end of the body, may follow the "--" of a
// close delimiter; a line with anything else is the part's content.
TEST(MultipartFormTest, ACloseDelimiterFollowedByOtherBytesIsContent) {
  const std::string named = "Content-Disposition: form-data; name=";
  const std::string lines[] = {"--XyZ--x",  "--XyZ-- \tx",  "--XyZ---",
                               "--XyZ--\r", "--XyZ-- \r\r", "--XyZ--\n"};
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const std::string value = "before\r\n" + line + "\r\nafter";
    const std::string body = Part(named + "a", value) + Part(named + "b", "w") + "--XyZ--";
    std::vector<MultipartPart> parts = ParseOk(body);
    EXPECT_EQ(Values(body, parts), (std::vector<std::string>{value, "w"}));
  }
  const std::string ends[] = {"--XyZ--", "--XyZ-- \t", "--XyZ--\r\n--x"};
  for (const std::string& end : ends) {
    SCOPED_TRACE(end);
    const std::string body = Part(named + "a", "v") + end;
    EXPECT_EQ(Values(body, ParseOk(body)), std::vector<std::string>{"v"});
  }
}

TEST(MultipartFormTest, ClosingDelimiterAloneIsAnEmptyForm) {
  EXPECT_TRUE(ParseOk("--XyZ--\r\n").empty());
}

TEST(MultipartFormTest, StopsOnePartPastTheLimit) {
  std::string body;
  for (int i = 0; i < 300; ++i) {
    body += Part("Content-Disposition: form-data; name=a", "v");
  }
  // Left unended and with a broken part at the end: neither is reached.
  body += "--XyZ\r\nno header\r\n\r\n";
  auto result = ParseMultipartForm(body, "XyZ", 100);
  ASSERT_TRUE(std::holds_alternative<std::vector<MultipartPart>>(result))
      << std::get<std::string>(result);
  EXPECT_EQ(std::get<std::vector<MultipartPart>>(result).size(), 101u);
  EXPECT_TRUE(std::holds_alternative<std::string>(ParseMultipartForm(body, "XyZ")));
}

TEST(MultipartFormTest, RefusesMalformedBodies) {
  const std::string named = "Content-Disposition: form-data; name=\"a\"";
  const std::pair<const char*, std::string> cases[] = {
      {"no opening delimiter", "just text"},
      {"no closing delimiter", Part(named, "v")},
      {"value runs to the end", "--XyZ\r\n" + named + "\r\n\r\nvalue"},
      {"no Content-Disposition", Part("Content-Type: text/plain", "v") + "--XyZ--"},
      {"not form-data", Part("Content-Disposition: attachment; name=\"a\"", "v") + "--XyZ--"},
      {"no name", Part("Content-Disposition: form-data", "v") + "--XyZ--"},
      {"unended header block", "--XyZ\r\n" + named + "\r\nmore"},
      {"ends in a delimiter without CR LF", Part(named, "v") + "--XyZ \t"},
      {"ends in a close delimiter and other bytes", Part(named, "v") + "--XyZ-- x"},
      {"oversized part header",
       Part(named + "\r\nX-Pad: " + std::string(kMaxPartHeaderBytes, 'p'), "v") + "--XyZ--"},
  };
  for (const auto& [what, body] : cases) {
    auto result = ParseMultipartForm(body, "XyZ");
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << what;
    EXPECT_FALSE(std::get<std::string>(result).empty()) << what;
  }
}

// Unfolded, the first would read as a name given, the second as a header
// the sender never wrote: the message must say which rule refused them.
TEST(MultipartFormTest, RefusesFoldedHeaderLinesAsSuch) {
  const std::string blocks[] = {"Content-Disposition: form-data;\r\n name=\"a\"",
                                "Content-Disposition: form-data; name=\"a\"\r\n\tContent-Type: x",
                                " Content-Disposition: form-data; name=\"a\""};
  for (const std::string& headers : blocks) {
    SCOPED_TRACE(headers);
    auto result = ParseMultipartForm(Part(headers, "v") + "--XyZ--", "XyZ");
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    const std::string& failure = std::get<std::string>(result);
    EXPECT_NE(failure.find("folded header lines are refused"), std::string::npos) << failure;
  }
}

}  // namespace
}  // namespace host
