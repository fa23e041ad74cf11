#include "host/translate/cgi_variables.h"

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
void AddHeaderVariables(const CgiEnvironment& environment,
                        HttpRequest& request) {
  // The names are matched ignoring case, as the header names they become
  // are: "HTTP_PrOXY" would be a Proxy header too.
  for (const auto& [name, value] : environment) {
    if (name.rfind("HTTP_", 0) != 0 || EqualsIgnoringCase(name, "HTTP_PROXY") ||
        EqualsIgnoringCase(name, "HTTP_CONTENT_TYPE") ||
        EqualsIgnoringCase(name, "HTTP_CONTENT_LENGTH") ||
        EqualsIgnoringCase(name, "HTTP_TRANSFER_ENCODING"))
      continue;
    request.headers.push_back(
        {HeaderNameFromVariable(std::string_view(name).substr(5)), value});
  }
}

bool ParseLength(const std::string& text, std::size_t& length) {
  if (text.empty()) {
    length = 0;
    return true;
  }
  if (text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  length = static_cast<std::size_t>(std::stoull(text));
  return true;
}

void FillSettings(const CgiEnvironment& environment,
                  GatewaySettings& settings) {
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
    request.target =
        request.path + (request.query.empty() ? "" : "?" + request.query);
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
  if (ParseLength(Variable(environment, "SERVER_PORT"), port) &&
      port <= 65535) {
    request.serverPort = static_cast<uint16_t>(port);
  }
  request.authenticatedUser = Variable(environment, "REMOTE_USER");
  request.authenticationMethod = Variable(environment, "AUTH_TYPE");
  if (!ParseLength(Variable(environment, "CONTENT_LENGTH"),
                   call.contentLength)) {
    return HttpError{400, "the server gave a malformed content length"};
  }
  call.bodyUntilEnd = Variable(environment, "CONTENT_LENGTH").empty() &&
                      !Variable(environment, "HTTP_TRANSFER_ENCODING").empty();
  std::string contentType = Variable(environment, "CONTENT_TYPE");
  if (!contentType.empty())
    request.headers.push_back({"Content-Type", contentType});
  if (call.contentLength > 0) {
    request.headers.push_back(
        {"Content-Length", std::to_string(call.contentLength)});
  }
  AddHeaderVariables(environment, request);
  FillSettings(environment, call.settings);
  return call;
}

std::string CgiResponseHead(const GatewayResponse& response) {
  std::string head = "Status: " + std::to_string(response.status) + " " +
                     response.reason + "\r\n";
  for (const HttpHeader& header : response.headers) {
    head += header.name + ": " + header.value + "\r\n";
  }
  // RFC 9110 forbids a Content-Length on 204, and on 304 allows only the
  // length a 200 would have had, which the program did not say.
  if (!StatusHasNoBody(response.status))
    head += "Content-Length: " + std::to_string(response.bodyLength) + "\r\n";
  return head + "\r\n";
}

}  // namespace host
