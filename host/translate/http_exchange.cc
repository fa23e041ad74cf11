#include "host/translate/http_exchange.h"

#include <cerrno>

namespace host {

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Each input character is looked at once and the result goes straight to `out`, so the "&" of an
// entity just added is not escaped again: "<&" becomes "&lt;&amp;".
void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::optional<std::string_view> FindHeader(const HttpRequest& request, std::string_view name) {
  for (const HttpHeader& header : request.headers) {
    if (EqualsIgnoringCase(header.name, name)) return header.value;
  }
  return std::nullopt;
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Unknown";
  }
}

namespace {

// A full disk or an exhausted quota passes: the request may be tried again.
// Windows' C runtime knows no quotas.
bool StorageFull(int error) {
#ifdef EDQUOT
  if (error == EDQUOT) return true;
#endif
  return error == ENOSPC;
}

}  // namespace

HttpError StorageError(int error, std::string message) {
  return HttpError{StorageFull(error) ? 503 : 500, std::move(message)};
}

HttpError BodyTooLarge() { return {413, "The request body is too large."}; }

std::vector<HttpHeader> ErrorPageHeaders(const HttpError& error) {
  std::vector<HttpHeader> headers = {{"Content-Type", "text/html; charset=utf-8"}};
  if (error.status == 503) headers.push_back({"Retry-After", "1"});
  return headers;
}

// Status 502 gives the title "502 Bad Gateway", and a code missing from the table, such as 418,
// gives "418 Unknown".
std::string ErrorPageHtml(const HttpError& error) {
  std::string title = std::to_string(error.status);
  title += ' ';
  title += ReasonPhrase(error.status);
  std::string page = "<!DOCTYPE html>\n<html><head><title>";
  page += title;
  page += "</title></head>\n<body><h1>";
  page += title;
  page += "</h1>\n<p>";
  AppendEscaped(page, error.message);
  page += "</p></body></html>\n";
  return page;
}

}  // namespace host
