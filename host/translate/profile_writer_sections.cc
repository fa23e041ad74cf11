#include "host/translate/profile_writer_sections.h"

#include <cstdio>

#include "host/translate/form_header_params.h"
#include "host/translate/profile_writer_text.h"

namespace host {

namespace {

// Ports above this do not fit the framework's 16-bit port field, which
// would fail the whole run; leaving the key out reads as "no port".
constexpr uint16_t kMaxCarriedPort = 32767;

bool IsCarriedInCgi(std::string_view name) {
  for (std::string_view carried : {"Accept", "Content-Type", "Content-Length", "Referer", "From"}) {
    if (EqualsIgnoringCase(name, carried)) return true;
  }
  return false;
}

bool IsCredential(std::string_view name) {
  return EqualsIgnoringCase(name, "Authorization") ||
         EqualsIgnoringCase(name, "Proxy-Authorization") || EqualsIgnoringCase(name, "Proxy");
}

// Cookies are the one common header whose repeats join with "; ".
std::string_view JoinerFor(std::string_view name) {
  return EqualsIgnoringCase(name, "Cookie") ? "; " : ", ";
}

// Joins the values in arrival order. A missing header and an empty one both give "", so callers
// that must tell them apart ask FindHeader first.
std::string JoinedHeader(const HttpRequest& request, std::string_view name) {
  std::string joined;
  // A flag rather than joined.empty(), because an empty first value still needs its joiner: "" and
  // "b" give ", b".
  bool first = true;
  for (const HttpHeader& header : request.headers) {
    if (!EqualsIgnoringCase(header.name, name)) continue;
    if (!first) joined += JoinerFor(name);
    joined += header.value;
    first = false;
  }
  return joined;
}

std::size_t CountHeaders(const HttpRequest& request, std::string_view name) {
  std::size_t count = 0;
  for (const HttpHeader& header : request.headers) {
    count += EqualsIgnoringCase(header.name, name) ? 1 : 0;
  }
  return count;
}

std::optional<HttpError> AddPaths(ProfileSection& cgi, const GatewayTarget& target,
                                  const GatewaySettings& settings) {
  if (auto e = cgi.Add("Logical Path", target.logicalPath, 414, "the path")) {
    return e;
  }
  std::string physical = PhysicalPathFor(settings.documentRoot, target.logicalPath);
  if (auto e = cgi.Add("Physical Path", physical, 414, "the path")) return e;
  return cgi.Add("Executable Path", target.executablePath, 414, "the program path");
}

std::optional<HttpError> AddHeaderVariables(ProfileSection& cgi, const HttpRequest& request,
                                            uint64_t contentLength) {
  const std::pair<std::string_view, std::string_view> fromHeaders[] = {
      {"Content Type", "Content-Type"},
      {"Referer", "Referer"},
      {"From", "From"},
  };
  for (const auto& [key, header] : fromHeaders) {
    if (!FindHeader(request, header)) continue;
    std::string what = "the " + std::string(header) + " header";
    // Each is one value: repeats would give the program and the form
    // decoder two different readings.
    if (CountHeaders(request, header) > 1) {
      return HttpError{400, what + " is repeated"};
    }
    if (auto e = cgi.Add(key, JoinedHeader(request, header), 431, what)) {
      return e;
    }
  }
  return cgi.Add("Content Length", std::to_string(contentLength), 400, "the content length");
}

std::optional<HttpError> AddServerVariables(ProfileSection& cgi, const HttpRequest& request,
                                            const GatewaySettings& settings) {
  if (auto e = cgi.Add("Server Software", settings.serverSoftware, 500, "the server software")) {
    return e;
  }
  if (auto e = cgi.Add("Server Name", request.serverName, 400, "the server name")) {
    return e;
  }
  if (request.serverPort <= kMaxCarriedPort) {
    cgi.entries.push_back({"Server Port", std::to_string(request.serverPort)});
  }
  if (auto e = cgi.Add("Server Admin", settings.serverAdmin, 500, "the server admin")) {
    return e;
  }
  cgi.entries.push_back({"CGI Version", "CGI/1.1"});
  return std::nullopt;
}

std::optional<HttpError> AddClientVariables(ProfileSection& cgi, const HttpRequest& request) {
  if (auto e = cgi.Add("Request Protocol", request.protocol, 400, "the protocol")) {
    return e;
  }
  if (auto e = cgi.Add("Request Method", request.method, 400, "the method")) {
    return e;
  }
  if (auto e = cgi.Add("Query String", request.query, 414, "the query string")) {
    return e;
  }
  // Names are not looked up: the address is the best host name known.
  if (auto e = cgi.Add("Remote Host", request.peerAddress, 500, "the peer")) {
    return e;
  }
  if (auto e = cgi.Add("Remote Address", request.peerAddress, 500, "the peer")) {
    return e;
  }
  if (request.authenticatedUser.empty()) return std::nullopt;
  if (auto e = cgi.Add("Authenticated User", request.authenticatedUser, 400, "the user name")) {
    return e;
  }
  return cgi.Add("Authentication Method", request.authenticationMethod, 500,
                 "the authentication method");
}

// Adds one element of an Accept list ("text/html;q=0.9").
std::optional<HttpError> AddAcceptElement(ProfileSection& accept, std::string_view element) {
  std::size_t semicolon = element.find(';');
  std::string_view type = TrimWhiteSpace(element.substr(0, semicolon));
  if (type.empty()) return std::nullopt;
  for (const ProfileEntry& entry : accept.entries) {
    if (EqualsIgnoringCase(entry.key, type)) return std::nullopt;
  }
  if (auto problem = ProfileKeyProblem(type)) {
    return HttpError{400, "the accepted type \"" + PrintableForMessage(type) +
                              "\" cannot be passed on: " + *problem};
  }
  std::string_view params = semicolon == std::string_view::npos
                                ? std::string_view("Yes")
                                : TrimWhiteSpace(element.substr(semicolon + 1));
  return accept.Add(type, params, 431, "the Accept header");
}

}  // namespace

std::optional<HttpError> ProfileSection::Add(std::string_view key, std::string_view value,
                                             int status, std::string_view what) {
  std::optional<std::string> text = ProfileValueText(value);
  if (!text) {
    // Too long is a limit of ours; a control byte is never valid request
    // data in these places.
    bool tooLong = value.size() > kMaxProfileValue;
    std::string why = tooLong ? " is longer than 4095 bytes" : " holds a control character";
    return HttpError{tooLong ? status : 400, std::string(what) + why + " and cannot be passed on"};
  }
  entries.push_back({std::string(key), std::move(*text)});
  return std::nullopt;
}

SectionOrError BuildCgiSection(const HttpRequest& request, const GatewayTarget& target,
                               const GatewaySettings& settings, uint64_t contentLength) {
  ProfileSection cgi{"CGI", {}};
  if (auto e = AddServerVariables(cgi, request, settings)) return *e;
  if (auto e = AddClientVariables(cgi, request)) return *e;
  if (auto e = AddPaths(cgi, target, settings)) return *e;
  if (auto e = AddHeaderVariables(cgi, request, contentLength)) return *e;
  return cgi;
}

SectionOrError BuildAcceptSection(const HttpRequest& request) {
  ProfileSection accept{"Accept", {}};
  if (!FindHeader(request, "Accept")) return accept;
  std::string list = JoinedHeader(request, "Accept");
  std::size_t begin = 0;
  // The bound includes list.size() so that an empty last element is visited and dropped, as in
  // "a/b,". The loop still ends, because the last pass sets begin to size + 1.
  while (begin <= list.size()) {
    std::size_t end = list.find(',', begin);
    if (end == std::string::npos) end = list.size();
    std::string_view element(list.data() + begin, end - begin);
    if (auto e = AddAcceptElement(accept, element)) return *e;
    begin = end + 1;
  }
  if (auto e = CheckListSection(accept, 431, "the Accept header")) return *e;
  return accept;
}

SectionOrError BuildExtraHeadersSection(const HttpRequest& request) {
  ProfileSection extra{"Extra Headers", {}};
  for (const HttpHeader& header : request.headers) {
    if (IsCarriedInCgi(header.name) || IsCredential(header.name)) continue;
    bool seen = false;
    for (const ProfileEntry& entry : extra.entries) {
      seen = seen || EqualsIgnoringCase(entry.key, header.name);
    }
    if (seen) continue;
    if (auto problem = ProfileKeyProblem(header.name)) {
      return HttpError{400, "the header name \"" + PrintableForMessage(header.name) +
                                "\" cannot be passed on: " + *problem};
    }
    std::string what = "the " + PrintableForMessage(header.name) + " header";
    if (auto e = extra.Add(header.name, JoinedHeader(request, header.name), 431, what)) {
      return *e;
    }
  }
  if (auto e = CheckListSection(extra, 431, "the request headers")) return *e;
  return extra;
}

std::string PhysicalPathFor(std::string_view documentRoot, std::string_view logicalPath) {
  if (documentRoot.empty() || logicalPath.empty()) return "";
  std::string physical(documentRoot);
  while (physical.size() > 1 && physical.back() == '/') physical.pop_back();
  std::size_t begin = 0;
  while (begin < logicalPath.size()) {
    std::size_t end = logicalPath.find('/', begin);
    if (end == std::string_view::npos) end = logicalPath.size();
    std::string_view segment = logicalPath.substr(begin, end - begin);
    begin = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == ".." || segment.find('\0') != std::string_view::npos) {
      return "";
    }
    if (physical.back() != '/') physical += '/';
    physical += segment;
  }
  return physical;
}

std::optional<HttpError> CheckListSection(const ProfileSection& section, int status,
                                          std::string_view what) {
  if (section.entries.size() > kMaxProfileListEntries) {
    return HttpError{status, std::string(what) + " has more than 100 entries"};
  }
  std::size_t listBytes = 0;
  for (const ProfileEntry& entry : section.entries) {
    listBytes += entry.key.size() + 1;
  }
  if (listBytes > kMaxProfileKeyList) {
    return HttpError{status, std::string(what) + " has too many long names together"};
  }
  return std::nullopt;
}

// Text is written as it stands, so a line break inside an entry would begin a new profile line. A
// section without entries still gets its header line.
std::string RenderProfile(const std::vector<ProfileSection>& sections) {
  std::string text;
  for (const ProfileSection& section : sections) {
    text += "[" + section.name + "]\r\n";
    for (const ProfileEntry& entry : section.entries) {
      text += entry.key + "=" + entry.text + "\r\n";
    }
  }
  return text;
}

std::string PrintableForMessage(std::string_view text) {
  std::string out;
  // The limit counts input bytes; with escapes the result can reach 240 characters before the
  // "...".
  for (std::size_t i = 0; i < text.size() && i < 60; ++i) {
    // A negative char would be widened to int and print as FFFFFFC3 instead of C3.
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The backslash is escaped too, so a literal "\x0A" in the input cannot be mistaken for an
    // escaped line feed.
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > 60) out += "...";
  return out;
}

}  // namespace host
