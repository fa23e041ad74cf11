// A tiny harness that plays the web server for tests: it writes a profile into
// a fresh temporary directory, runs a real gateway program on it and reads
// back the response file.
//
//   cgi::testing::GatewayFixture gateway;
//   auto run = gateway.Run(SAMPLE_PATH,
//                          gateway.SystemSection() + "[CGI]\nServer
//                          Port=80\n");
//   EXPECT_EQ(run.exit_status, 0);
//   EXPECT_EQ(run.output, "Content-type: text/html\r\n...");
#ifndef WEBCRAFT_CGI_TESTING_GATEWAY_FIXTURE_H_
#define WEBCRAFT_CGI_TESTING_GATEWAY_FIXTURE_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/testing/scratch_directory.h"

namespace cgi::testing {

/// What one run left behind.
struct GatewayRun {
  int exit_status = -1;               ///< -1 when the program did not exit
  std::optional<std::string> output;  ///< the response file; none if missing
  std::string error_output;           ///< what it wrote on standard error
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

 private:
  ScratchDirectory scratch_;
  std::filesystem::path dir_;
};

}  // namespace cgi::testing

#endif  // WEBCRAFT_CGI_TESTING_GATEWAY_FIXTURE_H_
