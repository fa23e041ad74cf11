#include "host/translate/gateway_response.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "cgi/testing/scratch_directory.h"

namespace host {
namespace {

std::string Headers(const GatewayResponse& response);

// How a response was judged, in one text, so that two judgements compare.
std::string Judgement(const std::variant<GatewayResponse, HttpError>& result) {
  if (const auto* error = std::get_if<HttpError>(&result)) {
    return "refused " + std::to_string(error->status) + " " + error->message;
  }
  const auto& response = std::get<GatewayResponse>(result);
  return std::to_string(response.status) + " " + response.reason + "\n" + Headers(response) +
         (response.nonParsed ? "non-parsed" : "parsed") + " body " +
         std::to_string(response.bodyOffset) + "+" + std::to_string(response.bodyLength);
}

class GatewayResponseTest : public ::testing::Test {
 protected:
  // Every case is judged both from a file and from the same bytes held in
  // memory, which must come to the same.
  std::variant<GatewayResponse, HttpError> Read(const std::string& output) {
    std::string path = directory_ + "/response";
    std::ofstream(path, std::ios::binary) << output;
    auto from_file = ReadGatewayResponse(path);
    EXPECT_EQ(Judgement(ReadGatewayResponseText(output)), Judgement(from_file))
        << "for: " << output.substr(0, 100);
    return from_file;
  }

  GatewayResponse ReadOk(const std::string& output) {
    auto result = Read(output);
    // ADD_FAILURE lets the test go on, since a fatal ASSERT cannot stand in a function that
    // returns a value; the caller then compares an empty response.
    if (auto* error = std::get_if<HttpError>(&result)) {
      ADD_FAILURE() << "refused: " << error->message << "\nfor: " << output;
      return {};
    }
    return std::get<GatewayResponse>(result);
  }

  cgi::testing::ScratchDirectory scratch_{"webcraft-response-test"};
  const std::string directory_ = scratch_.path();
};

std::string Headers(const GatewayResponse& response) {
  std::string text;
  for (const HttpHeader& header : response.headers) {
    text += header.name + ": " + header.value + "\n";
  }
  return text;
}

TEST_F(GatewayResponseTest, CompletesParsedResponses) {
  struct Case {
    const char* what;
    std::string output;
    int status;
    std::string reason;
    std::string headers;
    std::string body;
  };
  const Case cases[] = {
      {"CR LF lines", "Content-type: text/html\r\n\r\n<p>hi</p>\r\n", 200, "OK",
       "Content-type: text/html\n", "<p>hi</p>\r\n"},
      {"LF lines", "Content-type: text/plain\n\nbody", 200, "OK", "Content-type: text/plain\n",
       "body"},
      {"Status sets the status", "Status: 404 Gone Fishing\r\n\r\nx", 404, "Gone Fishing",
       "Content-Type: text/html\n", "x"},
      {"Status without reason", "Status: 201\r\nContent-type: a/b\r\n\r\n", 201, "Created",
       "Content-type: a/b\n", ""},
      {"Location redirects", "Location: /varview.htm\r\n\r\n", 302, "Found",
       "Location: /varview.htm\n", ""},
      {"Location with Status", "Status: 301\r\nLocation: /x\r\n\r\n", 301, "Moved Permanently",
       "Location: /x\n", ""},
      {"framing headers dropped",
       "Content-Length: 999\r\nTransfer-Encoding: chunked\r\n"
       "Connection: close\r\nX-Kept:  v \r\n\r\nabc",
       200, "OK", "X-Kept: v\nContent-Type: text/html\n", "abc"},
      {"no body for 204", "Status: 204\r\nX-A: 1\r\n\r\nignored", 204, "No Content", "X-A: 1\n",
       ""},
      {"no body for 304", "Status: 304\r\nETag: \"v1\"\r\n\r\nstale", 304, "Not Modified",
       "ETag: \"v1\"\n", ""},
  };
  for (const Case& c : cases) {
    GatewayResponse response = ReadOk(c.output);
    EXPECT_FALSE(response.nonParsed) << c.what;
    EXPECT_EQ(response.status, c.status) << c.what;
    EXPECT_EQ(response.reason, c.reason) << c.what;
    EXPECT_EQ(Headers(response), c.headers) << c.what;
    EXPECT_EQ(c.output.substr(response.bodyOffset, response.bodyLength), c.body) << c.what;
  }
}

TEST_F(GatewayResponseTest, PassesANonParsedResponseOn) {
  const std::string output =
      "HTTP/1.0 500 Internal Error\r\nContent-type: text/html\r\n"
      "Content-Length: 1\r\nStatus: 200\r\n\r\n<html>oops</html>\r\n";
  GatewayResponse response = ReadOk(output);
  EXPECT_TRUE(response.nonParsed);
  // The status line decides: the later "Status: 200" neither changes the 500 nor stays among the
  // headers.
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.reason, "Internal Error");
  EXPECT_EQ(Headers(response), "Content-type: text/html\n");
  EXPECT_EQ(output.substr(response.bodyOffset), "<html>oops</html>\r\n");
  // The body runs to the end of the file, whatever "Content-Length: 1" says.
  EXPECT_EQ(response.bodyLength, output.size() - response.bodyOffset);
}

TEST_F(GatewayResponseTest, RefusesBrokenResponsesWithBadGateway) {
  const std::pair<const char*, std::string> cases[] = {
      {"empty file", ""},
      {"only the empty line", "\r\n<html>"},
      {"no end of header block", "Content-type: text/html\r\n"},
      {"header without colon", "Content-type text/html\r\n\r\n"},
      {"space in header name", "Content type: text/html\r\n\r\n"},
      {"folded header", "X-A: 1\r\n continued\r\n\r\n"},
      {"stray CR", "X-A: 1\rX-B: 2\r\n\r\n"},
      {"control byte in value", std::string("X-A: a\0b\r\n\r\n", 12)},
      {"bad Status", "Status: abc\r\n\r\n"},
      {"Status out of range", "Status: 99 Low\r\n\r\n"},
      {"interim Status", "Status: 100 Continue\r\n\r\n"},
      {"two Status headers", "Status: 200\r\nStatus: 404\r\n\r\n"},
      {"empty Location", "Location:\r\n\r\n"},
      {"unknown protocol", "HTTP/2.0 200 OK\r\n\r\n"},
      {"status line without code", "HTTP/1.1 OK\r\n\r\n"},
      {"huge header block", "X-Big: " + std::string(kMaxResponseHeaderBytes, 'b') + "\r\n\r\n"},
  };
  for (const auto& [what, output] : cases) {
    auto result = Read(output);
    ASSERT_TRUE(std::holds_alternative<HttpError>(result)) << what;
    EXPECT_EQ(std::get<HttpError>(result).status, 502) << what;
    EXPECT_FALSE(std::get<HttpError>(result).message.empty()) << what;
  }
  auto missing = ReadGatewayResponse(directory_ + "/never-written");
  ASSERT_TRUE(std::holds_alternative<HttpError>(missing));
  EXPECT_EQ(std::get<HttpError>(missing).status, 502);
}

// A program may leave a FIFO behind as its output; opening it for reading
// must not wait for a writer that never comes.
TEST_F(GatewayResponseTest, RefusesAFifoWithoutWaitingForAWriter) {
  const std::string path = directory_ + "/response";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  auto reading = std::async(std::launch::async, [&] { return ReadGatewayResponse(path); });
  bool returned = reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!returned) close(open(path.c_str(), O_WRONLY));  // lets it end
  EXPECT_TRUE(returned);
  auto result = reading.get();
  ASSERT_TRUE(std::holds_alternative<HttpError>(result));
  EXPECT_EQ(std::get<HttpError>(result).status, 502);
}

TEST(ErrorPageTextTest, TakesTheShownErrorTextUnescaped) {
  const std::string page_head = "<HTML>\r\n<BODY>\r\nAn error has occurred.<P>\r\n";
  const std::string long_text(kMaxErrorPageText + 50, 'x');
  // Entities are decoded once, so "&amp;lt;" gives "&lt;" and not "<". Without a closing tag the
  // text runs to the end, and a <PRE> that starts after kMaxErrorPageScan bytes is not found.
  struct Case {
    std::string body;
    std::string text;
  } cases[] = {
      {page_head + "<PRE>no form field named &quot;city&quot;</PRE>\r\n",
       "no form field named \"city\""},
      {"<PRE>a &lt;b&gt; &amp; &#39;c&#39; &amp;lt;</PRE>", "a <b> & 'c' &lt;"},
      {"<PRE>cut off", "cut off"},
      {"<PRE>" + long_text + "</PRE>", long_text.substr(0, kMaxErrorPageText)},
      {"<PRE></PRE>", ""},
      {page_head, ""},
      {std::string(kMaxErrorPageScan, ' ') + "<PRE>too far</PRE>", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorPageText(c.body), c.text) << c.body.substr(0, 80);
  }
}

TEST(ResponseHeadParserTest, FeedingByteByByteMatchesOneFeed) {
  const std::string output = "Status: 404 Nope\r\nX-A: 1\nLocation: /y\r\n\r\nbody bytes";
  ResponseHeadParser whole;
  ASSERT_EQ(whole.Feed(output), ResponseHeadParser::State::kDone);
  ResponseHeadParser pieces;
  ResponseHeadParser::State state = ResponseHeadParser::State::kNeedMore;
  std::size_t fed = 0;
  while (state == ResponseHeadParser::State::kNeedMore) {
    state = pieces.Feed(std::string_view(output).substr(fed++, 1));
  }
  ASSERT_EQ(state, ResponseHeadParser::State::kDone);
  EXPECT_EQ(pieces.Consumed(), whole.Consumed());
  EXPECT_EQ(output.substr(whole.Consumed()), "body bytes");
  EXPECT_EQ(pieces.Response().status, 404);
  EXPECT_EQ(Headers(pieces.Response()), Headers(whole.Response()));
}

}  // namespace
}  // namespace host
