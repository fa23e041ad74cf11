// Starts a gateway program as a web server starts a CGI program: a clean
// environment of CGI variables, the body on standard input, the CGI output
// read from standard output. And the table of requests that every way of
// starting a program must answer alike.
#ifndef WEBCRAFT_TESTS_CGI_MODE_CGI_RUNS_H_
#define WEBCRAFT_TESTS_CGI_MODE_CGI_RUNS_H_

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace cgi_mode {

using Environment = std::map<std::string, std::string>;

/// One request as a server hands it to a CGI program.
struct CgiCase {
  std::string name;
  int status;             ///< the status every way of starting gives
  std::string program;    ///< "sample", "pizza", "varview" or "cgi_probe"
  Environment variables;  ///< besides the ones every request has
  std::string body;
  std::vector<std::string> arguments;  ///< the search words of a query without "="
};

/// The cases: every program's pages, each kind of form, a refused form,
/// non-parsed output and the error page.
std::vector<CgiCase> CgiCases();

/// The variables of `c` with those every request has (method GET unless
/// the case says, server, client, the program's SCRIPT_NAME).
Environment VariablesOf(const CgiCase& c);

struct CgiRun {
  bool finished = false;  ///< false when killed at the deadline
  int status = -1;        ///< exit status; -1 when a signal ended it
  std::string output;     ///< standard output
  std::string errors;     ///< standard error, its first 4 KiB
};

/// Runs `argv` with exactly `environment`, `body` as standard input (a
/// file, as Apache and lighttpd give it), killed past `deadline`.
CgiRun RunCgi(const std::vector<std::string>& argv, const Environment& environment,
              const std::string& body, std::chrono::seconds deadline);

/// The status of CGI output's Status line; -1 without one.
int StatusOf(const std::string& output);

/// `output` with what may differ between two runs of one request taken out:
/// the paths of the request's own files, which varview shows, the times of
/// day on pizza's order form, and with them the Content-Length, which is
/// checked against the body first (an empty text when it does not match, so
/// that the comparison fails).
std::string WithoutRequestPaths(const std::string& output);

}  // namespace cgi_mode

#endif  // WEBCRAFT_TESTS_CGI_MODE_CGI_RUNS_H_
