#include "host/translate/form_multipart.h"

#include <algorithm>
#include <cstring>

#include "host/translate/form_header_params.h"
#include "host/translate/form_multipart_headers.h"

namespace host {

namespace {

bool IsPadding(char c) { return c == ' ' || c == '\t'; }

// The classic prefix function: for each prefix of `text`, the length of its
// longest proper border, so a failed match resumes without rescanning.
std::vector<std::size_t> Borders(std::string_view text) {
  std::vector<std::size_t> border(text.size(), 0);
  for (std::size_t i = 1, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != text[k]) k = border[k - 1];
    if (text[i] == text[k]) ++k;
    border[i] = k;
  }
  return border;
}

}  // namespace

std::optional<std::string> MultipartBoundary(std::string_view contentType) {
  std::optional<HeaderParams> parsed = ParseHeaderParams(contentType);
  if (!parsed) return std::nullopt;
  std::optional<std::string> boundary = parsed->Find("boundary");
  if (!boundary || boundary->empty() || boundary->size() > 70) {
    return std::nullopt;
  }
  for (unsigned char c : *boundary) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  return boundary;
}

MultipartParser::MultipartParser(std::string_view boundary, std::size_t maxParts)
    : delimiter_("\r\n--" + std::string(boundary)),
      border_(Borders(delimiter_)),
      maxParts_(maxParts) {}

bool MultipartParser::Feed(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && state_ != State::kFailed && state_ != State::kEpilogue) {
    std::size_t next = SkipPlainBytes(bytes, i);
    fed_ += next - i;
    i = next;
    if (i == bytes.size()) break;
    Step(bytes[i++], fed_++);
  }
  if (state_ == State::kEpilogue) fed_ += bytes.size() - i;
  return state_ != State::kFailed;
}

bool MultipartParser::Finish() {
  switch (state_) {
    case State::kEpilogue:
      return true;
    case State::kFailed:
      return false;
    case State::kPreamble:
    case State::kValue:
      break;
    case State::kHeaders:
      return Fail("a part's header block is unended");
  }
  if (inDelimiterLine_ && closing_ && lineStep_ == LineStep::kPadding) {
    OnDelimiter();
    return true;
  }
  return Fail(state_ == State::kPreamble ? "the multipart body has no opening boundary"
                                         : "the multipart body ends before its closing boundary");
}

// Outside a possible delimiter, only a CR can start one: the bytes up to it
// are content and need no look. In a delimiter line, padding changes
// nothing until the byte after it. In a header block only a LF can end it.
std::size_t MultipartParser::SkipPlainBytes(std::string_view bytes, std::size_t i) {
  if (state_ == State::kHeaders) {
    const void* lf = std::memchr(bytes.data() + i, '\n', bytes.size() - i);
    std::size_t end = lf == nullptr ? bytes.size() : static_cast<const char*>(lf) - bytes.data();
    std::size_t room = kMaxPartHeaderBytes + 4 - header_.size();
    end = std::min(end, i + room);
    header_.append(bytes.data() + i, end - i);
    return end;
  }
  if (inDelimiterLine_) {
    if (lineStep_ != LineStep::kPadding) return i;
    std::size_t end = bytes.find_first_not_of(" \t", i);
    return end == std::string_view::npos ? bytes.size() : end;
  }
  bool scanning = state_ == State::kPreamble || state_ == State::kValue;
  if (!scanning) return i;
  if (matched_ != 0) {
    // Bytes that carry a match on need no fallback; its last byte and the
    // first that breaks it are left to ScanByte.
    std::size_t matched = matched_;
    while (i < bytes.size() && matched + 1 < delimiter_.size() && bytes[i] == delimiter_[matched]) {
      ++matched;
      ++i;
    }
    matched_ = matched;
    return i;
  }
  const void* cr = std::memchr(bytes.data() + i, '\r', bytes.size() - i);
  return cr == nullptr ? bytes.size() : static_cast<const char*>(cr) - bytes.data();
}

void MultipartParser::Step(char c, uint64_t at) {
  if (state_ == State::kHeaders) {
    TakeHeaderByte(c, at);
  } else if (inDelimiterLine_) {
    TakeDelimiterLineByte(c, at);
  } else {
    ScanByte(c, at);
  }
}

void MultipartParser::TakeHeaderByte(char c, uint64_t at) {
  header_ += c;
  if (header_.size() > kMaxPartHeaderBytes + 4) {
    Fail("a part's header block is too large");
    return;
  }
  if (c != '\n') return;
  bool empty = header_ == "\r\n";
  bool ended = header_.size() >= 4 && header_.compare(header_.size() - 4, 4, "\r\n\r\n") == 0;
  if (!empty && !ended) return;
  std::string_view block(header_);
  block.remove_suffix(empty ? 2 : 4);
  if (auto problem = TakePartHeaders(block, part_)) {
    Fail(*problem);
    return;
  }
  part_.offset = at + 1;
  state_ = State::kValue;
  matched_ = 0;
}

void MultipartParser::ScanByte(char c, uint64_t at) {
  // Held in a local: a member would be stored and reloaded around every
  // read of the delimiter's characters, which may alias it.
  std::size_t matched = matched_;
  while (matched > 0 && delimiter_[matched] != c) {
    matched = border_[matched - 1];
  }
  if (delimiter_[matched] == c) ++matched;
  matched_ = matched;
  if (matched < delimiter_.size()) return;
  inDelimiterLine_ = true;
  lineStep_ = LineStep::kAfterBoundary;
  closing_ = false;
  // Before the first byte the match ran over the assumed CR LF.
  delimiterStart_ = at + 1 >= delimiter_.size() ? at + 1 - delimiter_.size() : 0;
}

// Tells the line apart one byte at a time and holds none of it, so a run of
// padding of any length costs no memory (RFC 2046, section 5.1.1, has
// receivers take padding of any length).
void MultipartParser::TakeDelimiterLineByte(char c, uint64_t at) {
  switch (lineStep_) {
    case LineStep::kAfterBoundary:
      if (c == '-') {
        lineStep_ = LineStep::kFirstDash;
        return;
      }
      break;
    case LineStep::kFirstDash:
      if (c != '-') return TakeContentAgain(c, at);
      closing_ = true;
      lineStep_ = LineStep::kPadding;
      return;
    case LineStep::kPadding:
      break;
    case LineStep::kLineEnd:
      if (c != '\n') return TakeContentAgain(c, at);
      return OnDelimiter();
  }
  if (IsPadding(c)) {
    lineStep_ = LineStep::kPadding;
  } else if (c == '\r') {
    lineStep_ = LineStep::kLineEnd;
  } else {
    TakeContentAgain(c, at);
  }
}

// The line is content after all. The boundary holds no CR, so no delimiter
// can begin inside what the line held so far: the search starts afresh at
// the byte that told it apart.
void MultipartParser::TakeContentAgain(char c, uint64_t at) {
  inDelimiterLine_ = false;
  matched_ = 0;
  ScanByte(c, at);
}

void MultipartParser::OnDelimiter() {
  inDelimiterLine_ = false;
  if (state_ == State::kValue) {
    part_.length = delimiterStart_ - part_.offset;
    parts_.push_back(std::move(part_));
  }
  part_ = MultipartPart{};
  header_.clear();
  matched_ = 0;
  bool full = parts_.size() > maxParts_;
  state_ = closing_ || full ? State::kEpilogue : State::kHeaders;
}

bool MultipartParser::Fail(std::string why) {
  failure_ = std::move(why);
  state_ = State::kFailed;
  return false;
}

std::variant<std::vector<MultipartPart>, std::string> ParseMultipartForm(std::string_view body,
                                                                         std::string_view boundary,
                                                                         std::size_t maxParts) {
  MultipartParser parser(boundary, maxParts);
  if (!parser.Feed(body) || !parser.Finish()) return parser.Failure();
  return parser.Parts();
}

}  // namespace host
