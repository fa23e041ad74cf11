#include "tests/cgi_mode/cgi_runs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <stdexcept>

namespace cgi_mode {
namespace {

constexpr char kBoundary[] = "----cgiModeBoundary42";

std::string Part(const std::string& name, const std::string& value) {
  return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
         "\"\r\n\r\n" + value + "\r\n";
}

std::string Multipart(const std::string& parts) { return parts + "--" + kBoundary + "--\r\n"; }

Environment Post(const std::string& type, const std::string& body) {
  return {{"REQUEST_METHOD", "POST"},
          {"CONTENT_TYPE", type},
          {"CONTENT_LENGTH", std::to_string(body.size())}};
}

Environment With(Environment base, const Environment& more) {
  for (const auto& [name, value] : more) base[name] = value;
  return base;
}

const char kUrlEncoded[] = "application/x-www-form-urlencoded";

CgiCase PostCase(std::string name, int status, std::string program, std::string type,
                 std::string body, const Environment& more = {}) {
  Environment variables = With(Post(type, body), more);
  return {std::move(name), status, std::move(program), std::move(variables), std::move(body), {}};
}

// An unnamed file of the temporary folder, open for reading and writing.
int ScratchFile() {
  std::string path = (std::filesystem::temp_directory_path() / "cgi-mode-XXXXXX").string();
  const int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("no scratch file");
  unlink(path.c_str());
  return fd;
}

// A body held in a file: the caller's end of a pipe would let a program
// that reads too far wait forever.
int BodyFile(const std::string& body) {
  const int fd = ScratchFile();
  if (write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size()) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    throw std::runtime_error("cannot write the body");
  }
  return fd;
}

}  // namespace

// Numbered lines, so that a piece lost or out of its place shows.
std::string NumberedLines(std::size_t bytes) {
  std::string text;
  for (std::size_t line = 0; text.size() < bytes; ++line)
    text += "line " + std::to_string(line) + "\n";
  return text;
}

std::vector<CgiCase> CgiCases() {
  const std::string order =
      "name=Ann+Baker&address=1+Main+St&phone=555-0100&city=Pasadena+%28free+delivery%29"
      "&topping=pepperoni&topping=sausage";
  const std::string multipart_order =
      Multipart(Part("name", "Ann Baker") + Part("address", "1 Main St") +
                Part("phone", "555-0100") + Part("city", "Pasadena (free delivery)") +
                Part("topping", "pepperoni") + Part("topping", "sausage"));
  const std::string every_kind =
      Multipart(Part("short", "plain") + Part("external", std::string(300, 'e')) +
                Part("newline", "line one\r\nline two") + Part("leading", "   spaces first") +
                Part("same", "1") + Part("Same", "2") + Part("huge", std::string(70000, 'h')));
  const std::string multipart = std::string("multipart/form-data; boundary=") + kBoundary;
  return {
      {"SampleGreets", 200, "sample", {}, "", {}},
      {"SampleHeadHasNoBody", 200, "sample", {{"REQUEST_METHOD", "HEAD"}}, "", {}},
      {"PizzaForm", 200, "pizza", {}, "", {}},
      PostCase("PizzaOrderUrlEncoded", 200, "pizza", kUrlEncoded, order),
      PostCase("PizzaOrderMultipart", 200, "pizza", multipart, multipart_order),
      PostCase("PizzaIncompleteOrder", 200, "pizza", kUrlEncoded,
               "name=+++&address=a&phone=p&city=Arcadia+%28%241.00%29"),
      PostCase("PizzaErrorPage", 500, "pizza", kUrlEncoded, "name=a&address=a&phone=p"),
      {"VarviewVariables",
       200,
       "varview",
       {{"PATH_INFO", "/CGI"},
        {"QUERY_STRING", "x=1"},
        {"AUTH_TYPE", "Basic"},
        {"REMOTE_USER", "ann"},
        {"WEBCRAFT_DEBUG_MODE", "Yes"}},
       "",
       {}},
      {"VarviewHeaders",
       200,
       "varview",
       {{"PATH_INFO", "/headers"},
        {"HTTP_ACCEPT", "text/html, text/plain;q=0.5"},
        {"HTTP_X_TRACE", "abc"},
        {"HTTP_REFERER", "http://example.org/"},
        {"HTTP_AUTHORIZATION", "Basic c2VjcmV0"},
        {"HTTP_PROXY", "http://evil.example/"}},
       "",
       {}},
      {"VarviewSearchWords",
       200,
       "varview",
       {{"PATH_INFO", "/CGI"}, {"QUERY_STRING", "two+words"}},
       "",
       {"two", "words"}},
      PostCase("VarviewFormOfEveryKind", 200, "varview", multipart, every_kind,
               {{"PATH_INFO", "/form"}}),
      // nginx passes the body's type and length twice.
      PostCase("VarviewFormWithHeaderCopies", 200, "varview", kUrlEncoded, "a=1&b=%26",
               {{"PATH_INFO", "/form"},
                {"HTTP_CONTENT_TYPE", kUrlEncoded},
                {"HTTP_CONTENT_LENGTH", "9"}}),
      PostCase("VarviewRefusedFieldName", 400, "varview", kUrlEncoded, "a[1]=x",
               {{"PATH_INFO", "/form"}}),
      PostCase("VarviewBodyEndsEarly", 400, "varview", kUrlEncoded, "a=1",
               {{"PATH_INFO", "/form"}, {"CONTENT_LENGTH", "30"}}),
      PostCase("VarviewMalformedLength", 400, "varview", kUrlEncoded, "a=1",
               {{"PATH_INFO", "/form"}, {"CONTENT_LENGTH", "3x"}}),
      {"VarviewNonParsed", 200, "varview", {{"PATH_INFO", "/transparent"}}, "", {}},
      {"VarviewUsageRedirect", 302, "varview", {}, "", {}},
      {"VarviewUnknownSelector", 404, "varview", {{"PATH_INFO", "/nonsense"}}, "", {}},
      // The error page takes the place of a long page already written.
      {"ProbeFailsAfterALongPage", 500, "cgi_probe", {{"PATH_INFO", "/long-then-fail"}}, "", {}},
      // The content file stays the body's for the whole run.
      PostCase("ProbeReadsItsContentFile", 200, "cgi_probe", "text/plain", "the body, as sent\r\n",
               {{"PATH_INFO", "/content"}}),
      // Past what is kept in memory: the body is stored on disk instead.
      PostCase("ProbeReadsALargeContentFile", 200, "cgi_probe", "text/plain",
               NumberedLines(3u << 19), {{"PATH_INFO", "/content"}}),
  };
}

Environment VariablesOf(const CgiCase& c) {
  return With({{"GATEWAY_INTERFACE", "CGI/1.1"},
               {"REQUEST_METHOD", "GET"},
               {"SERVER_PROTOCOL", "HTTP/1.1"},
               {"SERVER_SOFTWARE", "TestServer/1.0"},
               {"SERVER_NAME", "www.example.org"},
               {"SERVER_PORT", "8080"},
               {"SERVER_ADMIN", "webmaster@example.org"},
               {"REMOTE_ADDR", "192.0.2.7"},
               {"SCRIPT_NAME", "/cgi-win/" + c.program + ".exe"},
               {"TZ", "UTC"}},
              c.variables);
}

CgiRun RunCgi(const std::vector<std::string>& argv, const Environment& environment,
              const std::string& body, std::chrono::seconds deadline) {
  const int input = BodyFile(body);
  // A file too, which a program cannot fill up the way it can a pipe that
  // nobody reads.
  const int errors = ScratchFile();
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  std::vector<char*> envp, args;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_texts = argv;
  for (std::string& arg : arg_texts) args.push_back(arg.data());
  args.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("cannot fork");
  if (child == 0) {
    dup2(input, 0);
    dup2(out[1], 1);
    dup2(errors, 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(input);
  close(out[1]);
  CgiRun run;
  const auto until = std::chrono::steady_clock::now() + deadline;
  char block[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd readable{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) == 0) {
      kill(child, SIGKILL);
      break;
    }
    const ssize_t n = read(out[0], block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      run.finished = true;
      break;
    }
    run.output.append(block, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.errors.resize(4096);
  const ssize_t got = pread(errors, run.errors.data(), run.errors.size(), 0);
  run.errors.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  close(errors);
  return run;
}

int StatusOf(const std::string& output) {
  if (output.rfind("Status: ", 0) != 0) return -1;
  return std::atoi(output.c_str() + 8);
}

std::string WithoutRequestPaths(const std::string& output) {
  const std::size_t head_end = output.find("\r\n\r\n");
  if (head_end == std::string::npos) return output;
  std::string head = output.substr(0, head_end + 4);
  const std::string body = output.substr(head_end + 4);
  static const std::regex length("Content-Length: ([0-9]+)\r\n");
  std::smatch found;
  if (std::regex_search(head, found, length)) {
    // A HEAD answer states the length of the body it leaves out.
    if (!body.empty() && found[1].str() != std::to_string(body.size())) return "";
    head = found.prefix().str() + found.suffix().str();
  }
  static const std::regex file_line("(File: </I>)[^\r\n]*");
  // The order form tells the time to the minute, which may turn between
  // two runs.
  static const std::regex time_of_day("[0-9]{1,2}:[0-9]{2} [AP]M");
  return head + std::regex_replace(std::regex_replace(body, file_line, "$1(a file of the request)"),
                                   time_of_day, "(a time of day)");
}

}  // namespace cgi_mode
