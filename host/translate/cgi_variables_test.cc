#include "host/translate/cgi_variables.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace host {
namespace {

HttpRequest RequestFrom(const CgiEnvironment& environment) {
  auto result = InvocationFromEnvironment(environment);
  if (auto* error = std::get_if<HttpError>(&result)) {
    ADD_FAILURE() << "refused: " << error->message;
    return {};
  }
  return std::get<CgiInvocation>(result).request;
}

std::string HeaderList(const HttpRequest& request) {
  std::string text;
  for (const HttpHeader& header : request.headers) {
    text += header.name + ": " + header.value + "\n";
  }
  return text;
}

TEST(CgiVariables, ReadsTheRequestFromTheEnvironment) {
  const CgiEnvironment environment = {
      {"REQUEST_METHOD", "POST"},
      {"SERVER_PROTOCOL", "HTTP/1.1"},
      {"SCRIPT_NAME", "/cgi-win/varview.exe"},
      {"PATH_INFO", "/form"},
      {"QUERY_STRING", "a=1"},
      {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
      {"CONTENT_LENGTH", "12"},
      {"HTTP_USER_AGENT", "test/1.0"},
      {"HTTP_CONTENT_TYPE", "text/plain"},
      {"HTTP_CONTENT_LENGTH", "99"},
      {"HTTP_X_FORWARDED_FOR", "10.0.0.1"},
      {"HTTP_PROXY", "evil:1"},
      {"HTTP_PrOXY", "evil:2"},  // a Proxy header all the same
      {"HTTP_", "no name"},
      {"HTTP_Content_Length", "98"},
      {"REMOTE_ADDR", "192.0.2.7"},
      {"SERVER_NAME", "example.org"},
      {"SERVER_PORT", "8081"},
      {"REMOTE_USER", "alice"},
      {"AUTH_TYPE", "Basic"},
      {"SERVER_SOFTWARE", "lighttpd/1.4"},
      {"DOCUMENT_ROOT", "/srv/www"},
      {"WEBCRAFT_DEBUG_MODE", "Yes"},
  };
  auto result = InvocationFromEnvironment(environment);
  ASSERT_TRUE(std::holds_alternative<CgiInvocation>(result));
  const CgiInvocation& call = std::get<CgiInvocation>(result);
  EXPECT_EQ(call.request.method, "POST");
  EXPECT_EQ(call.request.target, "/cgi-win/varview.exe/form?a=1");
  EXPECT_EQ(call.target.executablePath, "/cgi-win/varview.exe");
  EXPECT_EQ(call.target.logicalPath, "/form");
  EXPECT_EQ(call.request.query, "a=1");
  EXPECT_EQ(call.contentLength, 12u);
  EXPECT_EQ(HeaderList(call.request),
            "Content-Type: application/x-www-form-urlencoded\n"
            "Content-Length: 12\n"
            "User-Agent: test/1.0\n"
            "X-Forwarded-For: 10.0.0.1\n");
  EXPECT_EQ(call.request.peerAddress, "192.0.2.7");
  EXPECT_EQ(call.request.serverPort, 8081);
  EXPECT_EQ(call.request.authenticatedUser, "alice");
  EXPECT_EQ(call.settings.serverSoftware, "lighttpd/1.4");
  EXPECT_EQ(call.settings.documentRoot, "/srv/www");
  EXPECT_TRUE(call.settings.debugMode);
}

TEST(CgiVariables, RefusesAnIncompleteEnvironment) {
  const CgiEnvironment cases[] = {
      {},
      {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "-1"}},
      {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "12abc"}},
  };
  for (const CgiEnvironment& environment : cases) {
    auto result = InvocationFromEnvironment(environment);
    ASSERT_TRUE(std::holds_alternative<HttpError>(result));
    EXPECT_EQ(std::get<HttpError>(result).status, 400);
  }
  EXPECT_EQ(RequestFrom({{"REQUEST_METHOD", "GET"}}).headers.size(), 0u);
  // A chunked body comes whole, to the end of the input, and unframed.
  auto chunked = InvocationFromEnvironment(
      {{"REQUEST_METHOD", "POST"}, {"HTTP_TRANSFER_ENCODING", "chunked"}});
  ASSERT_TRUE(std::holds_alternative<CgiInvocation>(chunked));
  EXPECT_TRUE(std::get<CgiInvocation>(chunked).bodyUntilEnd);
  EXPECT_EQ(std::get<CgiInvocation>(chunked).request.headers.size(), 0u);
}

TEST(CgiVariables, TellsSearchWordsFromAProgramPath) {
  const struct {
    const char* query;
    const char* argument;
    bool word;
  } cases[] = {
      {"%2Fbin%2Fsh+x", "/bin/sh", true},  // a client's, never to be run
      {"crash", "crash", true},
      {"a=%2Fbin%2Fsh", "/bin/sh", false},  // no words for a query with "="
      {"", "/usr/lib/webcraft/pizza", false},
      {"other", "/usr/lib/webcraft/pizza", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSearchWord(c.argument, {{"QUERY_STRING", c.query}}), c.word) << c.query;
  }
}

TEST(CgiVariables, WritesAStatusLineForEveryResponse) {
  GatewayResponse parsed;
  parsed.status = 302;
  parsed.reason = "Found";
  parsed.headers = {{"Location", "/varview.htm"}};
  EXPECT_EQ(CgiResponseHead(parsed),
            "Status: 302 Found\r\nLocation: /varview.htm\r\n"
            "Content-Length: 0\r\n\r\n");
  GatewayResponse nonParsed;
  nonParsed.nonParsed = true;
  nonParsed.status = 500;
  nonParsed.reason = "Internal Error";
  nonParsed.bodyLength = 42;
  // The status's standard phrase, as the servers send it.
  EXPECT_EQ(CgiResponseHead(nonParsed),
            "Status: 500 Internal Server Error\r\nContent-Length: 42\r\n\r\n");
}

}  // namespace
}  // namespace host
