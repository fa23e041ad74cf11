/*
 * Runs the multipart parser over small literal bodies and compares what it finds, or that it
 * refuses, with what each body was built to hold. Bodies are assembled from single parts under the
 * fixed boundary XyZ, parsed, and the values then cut back out of the same body string, since the
 * parser gives only offsets and lengths. That body must therefore outlive the checks on its parts.
 */
#include "host/form_multipart.h"

#include <gtest/gtest.h>

namespace host {
namespace {

// The final CR LF belongs to the delimiter that must follow, not to the value, so a body built
// from these still needs a closing "--XyZ--".
std::string Part(const std::string& headers, const std::string& value) {
  return "--XyZ\r\n" + headers + "\r\n\r\n" + value + "\r\n";
}

// ADD_FAILURE records a refusal without ending the test, so callers assert the size before they
// index the list.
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
  // 71 bytes is one past the longest boundary accepted.
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=" +
                              std::string(71, 'b')),
            std::nullopt);
}

TEST(MultipartFormTest, GivesEachPartItsPlaceInTheBody) {
  // Two near misses that must stay in the value: the first matches the whole delimiter but goes on
  // with "-n", neither "--" nor a line end; the second stops short of the boundary.
  const std::string tricky = "line\r\n--XyZ-not-quite\r\n--Xy\r\nend";
  const std::string body =
      "preamble\r\n" +
      Part("Content-Disposition: form-data; name=\"topping\"", "pepperoni") +
      Part("content-disposition: form-data; name=topping", "") +
      Part("Content-Disposition: form-data; name=\"up\"; filename=\"a.txt\""
           "\r\nContent-Type: text/plain",
           tricky) +
      "--XyZ--\r\nepilogue --XyZ\r\n";
  std::vector<MultipartPart> parts = ParseOk(body);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "topping");
  EXPECT_EQ(ValueOf(body, parts[0]), "pepperoni");
  EXPECT_EQ(parts[1].name, "topping");
  // The CR LF ending the headers is followed at once by the delimiter's own, so the length is 0.
  EXPECT_EQ(ValueOf(body, parts[1]), "");
  EXPECT_EQ(parts[2].name, "up");
  EXPECT_TRUE(parts[2].hasFilename);
  EXPECT_EQ(parts[2].filename, "a.txt");
  EXPECT_EQ(parts[2].contentType, "text/plain");
  EXPECT_EQ(ValueOf(body, parts[2]), tricky);
  EXPECT_FALSE(parts[0].hasFilename);
}

TEST(MultipartFormTest, ClosingDelimiterAloneIsAnEmptyForm) {
  EXPECT_TRUE(ParseOk("--XyZ--\r\n").empty());
}

TEST(MultipartFormTest, RefusesMalformedBodies) {
  const std::string named = "Content-Disposition: form-data; name=\"a\"";
  // Where a closing delimiter is present, it leaves the named fault as the only ground for
  // refusal. The padding alone fills kMaxPartHeaderBytes, so the lines around it push the empty
  // line out of the search window.
  const std::pair<const char*, std::string> cases[] = {
      {"no opening delimiter", "just text"},
      {"no closing delimiter", Part(named, "v")},
      {"value runs to the end", "--XyZ\r\n" + named + "\r\n\r\nvalue"},
      {"no Content-Disposition", Part("Content-Type: text/plain", "v") +
                                     "--XyZ--"},
      {"not form-data",
       Part("Content-Disposition: attachment; name=\"a\"", "v") + "--XyZ--"},
      {"no name", Part("Content-Disposition: form-data", "v") + "--XyZ--"},
      {"unended header block", "--XyZ\r\n" + named + "\r\nmore"},
      {"oversized part header",
       Part(named + "\r\nX-Pad: " + std::string(kMaxPartHeaderBytes, 'p'),
            "v") +
           "--XyZ--"},
  };
  for (const auto& [what, body] : cases) {
    auto result = ParseMultipartForm(body, "XyZ");
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << what;
    EXPECT_FALSE(std::get<std::string>(result).empty()) << what;
  }
}

}  // namespace
}  // namespace host
