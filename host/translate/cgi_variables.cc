#include "host/translate/cgi_variables.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "host/translate/file_io.h"
#include "host/translate/form_urlencoded.h"

namespace host {

namespace {

std::string Variable(const CgiEnvironment& environment, std::string_view name) {
  auto found = environment.find(name);
  return found == environment.end() ? std::string() : found->second;
}

// CGI hands the headers over only as variables, so the names are rebuilt
// from them; every HTTP_* variable the server set is one header. The body's
// type and length are the request's own CONTENT_* variables: a server that
// also passes its HTTP_CONTENT_* copies (nginx does) must not make them twice.
void AddHeaderVariables(const CgiEnvironment& environment, HttpRequest& request) {
  // The names are matched ignoring case, as the header names they become
  // are: "HTTP_PrOXY" would be a Proxy header too.
  for (const auto& [name, value] : environment) {
    // "HTTP_" alone names no header.
    if (name.rfind("HTTP_", 0) != 0 || name.size() == 5 || EqualsIgnoringCase(name, "HTTP_PROXY") ||
        EqualsIgnoringCase(name, "HTTP_CONTENT_TYPE") ||
        EqualsIgnoringCase(name, "HTTP_CONTENT_LENGTH") ||
        EqualsIgnoringCase(name, "HTTP_TRANSFER_ENCODING"))
      continue;
    request.headers.push_back({HeaderNameFromVariable(std::string_view(name).substr(5)), value});
  }
}

bool ParseLength(const std::string& text, std::size_t& length) {
  if (text.empty()) {
    length = 0;
    return true;
  }
  if (text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  length = static_cast<std::size_t>(std::stoull(text));
  return true;
}

void FillSettings(const CgiEnvironment& environment, GatewaySettings& settings) {
  std::string software = Variable(environment, "SERVER_SOFTWARE");
  if (!software.empty()) settings.serverSoftware = software;
  settings.serverAdmin = Variable(environment, "SERVER_ADMIN");
  settings.documentRoot = Variable(environment, "DOCUMENT_ROOT");
  settings.debugMode = Variable(environment, "WEBCRAFT_DEBUG_MODE") == "Yes";
}

void FillRequestLine(const CgiEnvironment& environment, CgiInvocation& call) {
  HttpRequest& request = call.request;
  request.method = Variable(environment, "REQUEST_METHOD");
  request.protocol = Variable(environment, "SERVER_PROTOCOL");
  call.target.executablePath = Variable(environment, "SCRIPT_NAME");
  call.target.logicalPath = Variable(environment, "PATH_INFO");
  request.path = call.target.executablePath + call.target.logicalPath;
  request.query = Variable(environment, "QUERY_STRING");
  request.target = Variable(environment, "REQUEST_URI");
  if (request.target.empty()) {
    request.target = request.path + (request.query.empty() ? "" : "?" + request.query);
  }
}

}  // namespace

CgiEnvironment ReadEnvironment(const char* const* environment) {
  CgiEnvironment variables;
  for (; *environment != nullptr; ++environment) {
    std::string_view entry(*environment);
    std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    variables.emplace(entry.substr(0, equals), entry.substr(equals + 1));
  }
  return variables;
}

bool IsSearchWord(std::string_view argument, const CgiEnvironment& environment) {
  const std::string query = Variable(environment, "QUERY_STRING");
  if (query.empty() || query.find('=') != std::string::npos) return false;
  return argument == DecodeUrlComponent(std::string_view(query).substr(0, query.find('+')));
}

std::string HeaderNameFromVariable(std::string_view variable) {
  std::string name;
  bool wordStart = true;
  for (char c : variable) {
    if (c == '_') {
      name += '-';
      wordStart = true;
      continue;
    }
    bool upper = c >= 'A' && c <= 'Z';
    name += (!wordStart && upper) ? static_cast<char>(c - 'A' + 'a') : c;
    wordStart = false;
  }
  return name;
}

std::variant<CgiInvocation, HttpError> InvocationFromEnvironment(
    const CgiEnvironment& environment) {
  CgiInvocation call;
  FillRequestLine(environment, call);
  if (call.request.method.empty()) {
    return HttpError{400, "the server gave no request method"};
  }
  HttpRequest& request = call.request;
  request.peerAddress = Variable(environment, "REMOTE_ADDR");
  request.serverName = Variable(environment, "SERVER_NAME");
  std::size_t port = 0;
  if (ParseLength(Variable(environment, "SERVER_PORT"), port) && port <= 65535) {
    request.serverPort = static_cast<uint16_t>(port);
  }
  request.authenticatedUser = Variable(environment, "REMOTE_USER");
  request.authenticationMethod = Variable(environment, "AUTH_TYPE");
  if (!ParseLength(Variable(environment, "CONTENT_LENGTH"), call.contentLength)) {
    return HttpError{400, "the server gave a malformed content length"};
  }
  call.bodyUntilEnd = Variable(environment, "CONTENT_LENGTH").empty() &&
                      !Variable(environment, "HTTP_TRANSFER_ENCODING").empty();
  std::string contentType = Variable(environment, "CONTENT_TYPE");
  if (!contentType.empty()) request.headers.push_back({"Content-Type", contentType});
  if (call.contentLength > 0) {
    request.headers.push_back({"Content-Length", std::to_string(call.contentLength)});
  }
  AddHeaderVariables(environment, request);
  FillSettings(environment, call.settings);
  return call;
}

std::string CgiResponseHead(const GatewayResponse& response) {
  // The status's own phrase, not the program's: the servers can send no
  // other, and every front end answers alike.
  std::string head = "Status: " + std::to_string(response.status) + " " +
                     std::string(ReasonPhrase(response.status)) + "\r\n";
  for (const HttpHeader& header : response.headers) {
    head += header.name + ": " + header.value + "\r\n";
  }
  // RFC 9110 forbids a Content-Length on 204, and on 304 allows only the
  // length a 200 would have had, which the program did not say.
  if (!StatusHasNoBody(response.status))
    head += "Content-Length: " + std::to_string(response.bodyLength) + "\r\n";
  return head + "\r\n";
}

GatewaySettings MergedSettings(GatewaySettings flags, const GatewaySettings& server,
                               const std::string& server_name) {
  flags.serverSoftware = server.serverSoftware;
  if (flags.serverAdmin.empty()) flags.serverAdmin = server.serverAdmin;
  if (flags.serverAdmin.empty()) flags.serverAdmin = "webmaster@" + server_name;
  if (flags.documentRoot.empty()) flags.documentRoot = server.documentRoot;
  flags.debugMode = flags.debugMode || server.debugMode;
  return flags;
}

std::string CgiErrorResponse(const HttpError& error) {
  std::string page = ErrorPageHtml(error);
  std::string head = "Status: " + std::to_string(error.status) + " " +
                     std::string(ReasonPhrase(error.status)) + "\r\n";
  for (const HttpHeader& header : ErrorPageHeaders(error))
    head += header.name + ": " + header.value + "\r\n";
  return head + "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page;
}

std::string CgiSetting(const CgiEnvironment& environment, const char* name,
                       const std::string& fallback) {
  auto found = environment.find(name);
  return found == environment.end() || found->second.empty() ? fallback : found->second;
}

uint64_t CgiNumberSetting(const CgiEnvironment& environment, const char* name, uint64_t fallback) {
  std::string text = CgiSetting(environment, name, "");
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return fallback;
  }
  return std::strtoull(text.c_str(), nullptr, 10);
}

bool WriteAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const long n = WriteSome(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<HttpError> ReceiveCgiBody(const CgiInvocation& call, uint64_t limit, int input_fd,
                                        const BodySink& take) {
  char piece[ContentFile::kPieceBytes];
  uint64_t left = call.bodyUntilEnd ? limit + 1 : call.contentLength;
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(left, sizeof piece));
    const long n = ReadSome(input_fd, piece, want);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 && call.bodyUntilEnd) return std::nullopt;
    if (n <= 0) return HttpError{400, "The request body ended early."};
    if (auto refusal = take(std::string_view(piece, static_cast<std::size_t>(n)))) return refusal;
    left -= static_cast<uint64_t>(n);
  }
  return std::nullopt;
}

bool SendCgiResponse(std::string head, int fd, uint64_t offset, uint64_t length, int out_fd) {
  constexpr std::size_t kBlock = 65536;
  std::string out = std::move(head);
  for (;;) {
    const std::size_t had = out.size();
    const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(length, kBlock));
    out.resize(had + take);
    const long n = take > 0 ? ReadSomeAt(fd, out.data() + had, take, offset) : 0;
    if (n < 0 && errno == EINTR) {
      out.resize(had);
      continue;
    }
    if (take > 0 && n <= 0) return false;
    out.resize(had + static_cast<std::size_t>(n));
    if (!WriteAllTo(out_fd, out)) return false;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
    if (length == 0) return true;
    out.clear();
  }
}

}  // namespace host
