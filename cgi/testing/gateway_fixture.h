// The test harness for gateway programs: it plays the web server. Given a
// request as a client sends it, it writes the request's profile and content
// with the servers' own translation code, runs the real program on them and
// reads back the response as the servers read it. It needs no test
// framework: a plain main can use it as well as a GoogleTest case.
//
//   cgi::testing::GatewayFixture gateway;
//   cgi::testing::TestResponse response =
//       gateway.Send("build/bin/hello", {.method = "POST", .query = "page=2",
//                                        .form = {{"name", "Ann"}}});
//   EXPECT_EQ(response.status, 200);
//   EXPECT_EQ(response.Header("Content-Type"), "text/html");
//
// For a profile that no server would write, Run takes the profile's text
// as it stands.
#ifndef WEBCRAFT_CGI_TESTING_GATEWAY_FIXTURE_H_
#define WEBCRAFT_CGI_TESTING_GATEWAY_FIXTURE_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cgi/testing/scratch_directory.h"

namespace cgi::testing {

/// What one run left behind.
struct GatewayRun {
  int exit_status = -1;               ///< -1 when the program did not exit
  std::optional<std::string> output;  ///< the response file; none if missing
  std::string error_output;           ///< what it wrote on standard error
};

/// A request to the program, as a client sends it to the program's URL
/// "/cgi-win/NAME.exe", NAME being the program file's name. Every member
/// has an initializer, so that a request may be written with designated
/// initializers naming only what it needs.
struct TestRequest {
  std::string method = "GET";
  std::string path{};   ///< the decoded path after the program's own: "" or "/selector"
  std::string query{};  ///< the text after "?", as sent (percent-encoded)
  std::vector<std::pair<std::string, std::string>> headers{};
  /// Form fields, sent as an application/x-www-form-urlencoded body.
  std::vector<std::pair<std::string, std::string>> form{};
  /// A body sent as it stands, with its Content-Type among the headers; the
  /// form, when there is one, takes its place.
  std::optional<std::string> body{};
};

/// What the client would get: the status, headers and body that a server
/// makes of the program's output file, and how the program ended.
struct TestResponse {
  /// The HTTP status: the program's, or the server's own when it refused
  /// the request (400, 414, 431: the program was not run) or could not read
  /// the response (502, with `failure` saying why).
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string failure;       ///< why the request was refused or the response unread
  int exit_status = -1;      ///< -1 when the program did not run or exit
  std::string output;        ///< the output file as the program left it
  std::string error_output;  ///< what it wrote on standard error

  /// The value of the first header named `name` (ASCII case ignored), or
  /// "" when there is none.
  std::string Header(std::string_view name) const;
};

/// The lines of a response without their CR LF. A last line that lacks its
/// CR LF is marked "<no CR LF>", so that no comparison of lines passes over
/// it.
std::vector<std::string> ResponseLines(std::string_view bytes);

/// Owns a fresh temporary directory, removed with the fixture.
class GatewayFixture {
 public:
  GatewayFixture();
  GatewayFixture(const GatewayFixture&) = delete;
  GatewayFixture& operator=(const GatewayFixture&) = delete;

  /// The path of `name` inside the directory.
  std::string PathOf(std::string_view name) const;
  /// The response file's path: "response.out" inside the directory.
  std::string OutputPath() const { return PathOf("response.out"); }

  /// Writes `bytes` to `name` inside the directory, replacing it.
  void WriteFile(std::string_view name, std::string_view bytes) const;

  /// A [System] section whose GMT Offset is 0 and whose Output File is
  /// OutputPath(), then `more` key lines (each ended by "\n").
  std::string SystemSection(std::string_view more = "") const;

  /// Writes `profile` to "request.ini" and runs `program` with its path as
  /// the only argument; returns the exit status and the response file.
  GatewayRun Run(const std::string& program, std::string_view profile) const;

  /// Runs `program` with `arguments` as its argument vector (no shell).
  GatewayRun RunWithArguments(const std::string& program,
                              const std::vector<std::string>& arguments) const;

  /// Sends `request` to `program` as the server would, in a request
  /// directory of its own inside this one: from 127.0.0.1 over HTTP/1.1 to
  /// webcraft-serve/1.0 at localhost port 80, whose admin is
  /// webmaster@localhost, with a GMT offset of 0 and no document root.
  /// Throws std::runtime_error when the files cannot be written or the
  /// program cannot be started.
  TestResponse Send(const std::string& program, const TestRequest& request);

 private:
  ScratchDirectory scratch_;
  std::filesystem::path dir_;
  int requests_sent_ = 0;
};

}  // namespace cgi::testing

#endif  // WEBCRAFT_CGI_TESTING_GATEWAY_FIXTURE_H_
