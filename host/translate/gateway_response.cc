#include "host/translate/gateway_response.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "host/translate/file_io.h"
#include "host/translate/form_header_params.h"
#include "host/translate/open_for_reading.h"

namespace host {

namespace {

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// Header values and reason phrases: visible bytes, spaces and tabs only.
bool IsFieldText(std::string_view text) {
  // The bytes are taken as unsigned so that those from 0x80 up pass; as a signed char they would
  // be negative and fall below 0x20.
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// The server frames the body itself; these would contradict its framing or
// speak for a connection the program knows nothing of.
bool IsFramingHeader(std::string_view name) {
  for (std::string_view framing : {"Content-Length", "Transfer-Encoding", "Connection",
                                   "Keep-Alive", "Proxy-Connection", "TE", "Trailer", "Upgrade"}) {
    if (EqualsIgnoringCase(name, framing)) return true;
  }
  return false;
}

// "NNN" or "NNN reason"; a final status only, 200 to 599.
bool ParseStatus(std::string_view text, int& status, std::string& reason) {
  // `status` is written before the checks are over, so it means nothing when this returns false.
  // "404 Gone Away" gives 404 and "Gone Away"; "404" alone gets its phrase from ReasonPhrase;
  // "2000" is refused because a space must follow the third digit.
  if (text.size() < 3) return false;
  status = 0;
  for (int i = 0; i < 3; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    status = status * 10 + (text[i] - '0');
  }
  if (status < 200 || status > 599) return false;
  if (text.size() > 3 && text[3] != ' ') return false;
  std::string_view rest = text.size() > 3 ? text.substr(4) : "";
  if (!IsFieldText(rest)) return false;
  rest = TrimWhiteSpace(rest);
  reason = rest.empty() ? std::string(ReasonPhrase(status)) : std::string(rest);
  return true;
}

bool HasContentType(const GatewayResponse& response) {
  for (const HttpHeader& header : response.headers) {
    if (EqualsIgnoringCase(header.name, "Content-Type")) return true;
  }
  return false;
}

HttpError BadGateway(std::string why) { return HttpError{502, "the program's response " + why}; }

}  // namespace

ResponseHeadParser::State ResponseHeadParser::Feed(std::string_view bytes) {
  while (state_ == State::kNeedMore && !bytes.empty()) {
    std::size_t newline = bytes.find('\n');
    std::size_t take = newline == std::string_view::npos ? bytes.size() : newline + 1;
    if (consumed_ + pending_.size() + take > kMaxResponseHeaderBytes) {
      return Fail("has a header block over 64 KiB");
    }
    pending_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (newline == std::string_view::npos) break;
    consumed_ += pending_.size();
    std::string_view line(pending_);
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    State next = TakeLine(line);
    pending_.clear();
    if (next != State::kNeedMore) return next;
  }
  return state_;
}

ResponseHeadParser::State ResponseHeadParser::TakeLine(std::string_view line) {
  if (line.find('\r') != std::string_view::npos) {
    return Fail("has a stray carriage return in its header block");
  }
  if (line.empty()) return Finish();
  bool first = !sawLine_;
  sawLine_ = true;
  // A status line is recognised in first place alone; further down, "HTTP/1.1 200 OK" has no colon
  // and is refused as malformed.
  if (first && line.substr(0, 5) == "HTTP/") return TakeStatusLine(line);
  if (line.front() == ' ' || line.front() == '\t') {
    return Fail("has a folded header line");
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
    return Fail("has a malformed header line");
  }
  std::string_view value = TrimWhiteSpace(line.substr(colon + 1));
  if (!IsFieldText(value)) return Fail("has a control byte in a header");
  return TakeHeader(line.substr(0, colon), value);
}

ResponseHeadParser::State ResponseHeadParser::TakeStatusLine(std::string_view line) {
  std::string_view protocol = line.substr(0, 8);
  if ((protocol != "HTTP/1.0" && protocol != "HTTP/1.1") || line.substr(8, 1) != " " ||
      !ParseStatus(line.substr(9), response_.status, response_.reason)) {
    return Fail("has a malformed status line");
  }
  response_.nonParsed = true;
  return State::kNeedMore;
}

ResponseHeadParser::State ResponseHeadParser::TakeHeader(std::string_view name,
                                                         std::string_view value) {
  if (EqualsIgnoringCase(name, "Status")) {
    // A non-parsed response's status line already says it; passed on, the
    // header would reach a client, or a second server, as a rival status.
    if (response_.nonParsed) return State::kNeedMore;
    if (sawStatusHeader_) return Fail("has two Status headers");
    sawStatusHeader_ = true;
    if (!ParseStatus(value, response_.status, response_.reason)) {
      return Fail("has a bad status");
    }
    return State::kNeedMore;
  }
  if (EqualsIgnoringCase(name, "Location")) {
    if (value.empty()) return Fail("has an empty Location");
    sawLocation_ = true;
  }
  if (!IsFramingHeader(name)) {
    response_.headers.push_back({std::string(name), std::string(value)});
  }
  return State::kNeedMore;
}

ResponseHeadParser::State ResponseHeadParser::Finish() {
  if (!sawLine_) return Fail("has no header lines");
  if (!response_.nonParsed && !sawStatusHeader_) {
    response_.status = sawLocation_ ? 302 : 200;
    response_.reason = ReasonPhrase(response_.status);
  }
  return state_ = State::kDone;
}

ResponseHeadParser::State ResponseHeadParser::Fail(std::string why) {
  failure_ = std::move(why);
  return state_ = State::kFailed;
}

namespace {

// Why the head that `parser` took, all there was of it, is refused.
std::optional<HttpError> HeadError(ResponseHeadParser::State state,
                                   const ResponseHeadParser& parser) {
  if (state == ResponseHeadParser::State::kFailed) return BadGateway(parser.Failure());
  if (state != ResponseHeadParser::State::kDone) return BadGateway("ends inside its header block");
  return std::nullopt;
}

// Feeds the file to `parser` in small blocks until the header block ends.
std::optional<HttpError> ReadHead(int fd, ResponseHeadParser& parser) {
  using State = ResponseHeadParser::State;
  State state = State::kNeedMore;
  char block[8192];
  while (state == State::kNeedMore) {
    const long n = ReadSome(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return BadGateway("cannot be read");
    if (n == 0) break;
    state = parser.Feed(std::string_view(block, static_cast<std::size_t>(n)));
  }
  return HeadError(state, parser);
}

HttpError EmptyResponse() { return BadGateway("is empty"); }

GatewayResponse CompleteResponse(const ResponseHeadParser& parser, uint64_t fileSize) {
  GatewayResponse response = parser.Response();
  response.bodyOffset = parser.Consumed();
  response.bodyLength = fileSize - parser.Consumed();
  if (StatusHasNoBody(response.status)) response.bodyLength = 0;
  if (response.bodyLength > 0 && !HasContentType(response)) {
    response.headers.push_back({"Content-Type", "text/html"});
  }
  return response;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) {
  fd_ = OpenForReading(kCurrentDirectory, path.c_str(), info_);
  if (fd_ < 0) openError_ = errno;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) CloseFile(fd_);
}

bool OutputFile::ReachedSize(uint64_t limit) const {
  return fd_ >= 0 && S_ISREG(info_.st_mode) && static_cast<uint64_t>(info_.st_size) >= limit;
}

std::variant<GatewayResponse, HttpError> OutputFile::Read() {
  if (fd_ < 0) {
    return BadGateway(openError_ == ENOENT ? "is missing" : "cannot be read");
  }
  if (!S_ISREG(info_.st_mode)) return BadGateway("is not a regular file");
  if (info_.st_size == 0) return EmptyResponse();
  ResponseHeadParser parser;
  if (auto error = ReadHead(fd_, parser)) return *error;
  return CompleteResponse(parser, static_cast<uint64_t>(info_.st_size));
}

int OutputFile::Release() {
  const int fd = fd_;
  // The -1 keeps the destructor from closing a descriptor the caller now owns.
  fd_ = -1;
  return fd;
}

std::variant<GatewayResponse, HttpError> ReadGatewayResponse(const std::string& path) {
  return OutputFile(path).Read();
}

std::variant<GatewayResponse, HttpError> ReadGatewayResponseText(std::string_view text) {
  if (text.empty()) return EmptyResponse();
  ResponseHeadParser parser;
  if (auto error = HeadError(parser.Feed(text), parser)) return *error;
  return CompleteResponse(parser, text.size());
}

std::string ErrorPageText(std::string_view body) {
  body = body.substr(0, kMaxErrorPageScan);
  const std::size_t open = body.find("<PRE>");
  if (open == std::string_view::npos) return "";
  std::string_view escaped = body.substr(open + 5);
  // Without "</PRE>" the find gives npos and the rest is kept, so an element cut off by the scan
  // limit still yields its text.
  escaped = escaped.substr(0, escaped.find("</PRE>"));
  static constexpr std::pair<std::string_view, char> kEscapes[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string text;
  while (!escaped.empty() && text.size() < kMaxErrorPageText) {
    char c = escaped.front();
    std::size_t length = 1;
    // Decoding goes once from left to right, so "&amp;lt;" becomes "&lt;" and not "<". An entity
    // outside the table is copied byte by byte.
    for (const auto& [entity, character] : kEscapes) {
      if (escaped.substr(0, entity.size()) == entity) {
        c = character;
        length = entity.size();
      }
    }
    text += c;
    escaped.remove_prefix(length);
  }
  return text;
}

}  // namespace host
