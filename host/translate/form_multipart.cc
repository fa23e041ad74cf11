#include "host/translate/form_multipart.h"

#include <algorithm>
#include <cstring>

#include "host/translate/form_header_params.h"
#include "host/translate/form_multipart_headers.h"

namespace host {

namespace {

// Padding a sender may put after a boundary; past it, the line is content.
constexpr std::size_t kMaxBoundaryPadding = 16;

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

MultipartParser::MultipartParser(std::string_view boundary,
                                 std::size_t maxParts)
    : delimiter_("\r\n--" + std::string(boundary)),
      border_(Borders(delimiter_)),
      maxParts_(maxParts) {}

bool MultipartParser::Feed(std::string_view bytes) {
  std::size_t i = 0;
  while (state_ != State::kFailed && state_ != State::kEpilogue) {
    if (!replay_.empty()) {
      char c = replay_.front();
      replay_.erase(0, 1);
      Step(c, replayAt_++);
      continue;
    }
    if (i == bytes.size()) break;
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
      return Fail("the multipart body has no opening boundary");
    case State::kHeaders:
      return Fail("a part's header block is unended");
    case State::kValue:
      break;
  }
  return Fail("the multipart body ends before its closing boundary");
}

// Outside a possible delimiter, only a CR can start one: the bytes up to it
// are content and need no look. In a header block only a LF can end it.
std::size_t MultipartParser::SkipPlainBytes(std::string_view bytes,
                                                  std::size_t i) {
  if (state_ == State::kHeaders) {
    const void* lf = std::memchr(bytes.data() + i, '\n', bytes.size() - i);
    std::size_t end = lf == nullptr
                          ? bytes.size()
                          : static_cast<const char*>(lf) - bytes.data();
    std::size_t room = kMaxPartHeaderBytes + 4 - header_.size();
    end = std::min(end, i + room);
    header_.append(bytes.data() + i, end - i);
    return end;
  }
  bool scanning = state_ == State::kPreamble || state_ == State::kValue;
  if (!scanning || matched_ != 0 || inDelimiterLine_) return i;
  const void* cr = std::memchr(bytes.data() + i, '\r', bytes.size() - i);
  return cr == nullptr ? bytes.size()
                       : static_cast<const char*>(cr) - bytes.data();
}

void MultipartParser::Step(char c, uint64_t at) {
  if (state_ == State::kHeaders) {
    TakeHeaderByte(c, at);
  } else if (inDelimiterLine_) {
    CheckDelimiterLine(c);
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
  bool ended = header_.size() >= 4 &&
               header_.compare(header_.size() - 4, 4, "\r\n\r\n") == 0;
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
  while (matched_ > 0 && delimiter_[matched_] != c) {
    matched_ = border_[matched_ - 1];
  }
  if (delimiter_[matched_] == c) ++matched_;
  if (matched_ < delimiter_.size()) return;
  inDelimiterLine_ = true;
  // Before the first byte the match ran over the assumed CR LF.
  delimiterStart_ =
      at + 1 >= delimiter_.size() ? at + 1 - delimiter_.size() : 0;
  afterDelimiter_.clear();
}

void MultipartParser::CheckDelimiterLine(char c) {
  afterDelimiter_ += c;
  Line line = JudgeDelimiterLine();
  if (line == Line::kMore) return;
  inDelimiterLine_ = false;
  if (line != Line::kContent) {
    OnDelimiter(line);
    return;
  }
  // Content after all: resume the match inside the delimiter, then look at
  // the bytes after it again.
  matched_ = border_[delimiter_.size() - 1];
  replayAt_ = delimiterStart_ + delimiter_.size();
  replay_ = afterDelimiter_ + replay_;
}

MultipartParser::Line MultipartParser::JudgeDelimiterLine() const {
  std::string_view after(afterDelimiter_);
  if (after.front() == '-') {
    if (after.size() == 1) return Line::kMore;
    return after[1] == '-' ? Line::kClose : Line::kContent;
  }
  std::size_t padding = after.find_first_not_of(" \t");
  if (padding == std::string_view::npos) {
    return after.size() > kMaxBoundaryPadding ? Line::kContent : Line::kMore;
  }
  if (padding > kMaxBoundaryPadding || after[padding] != '\r') {
    return Line::kContent;
  }
  if (after.size() == padding + 1) return Line::kMore;
  return after[padding + 1] == '\n' ? Line::kOpen : Line::kContent;
}

void MultipartParser::OnDelimiter(Line line) {
  if (state_ == State::kValue) {
    part_.length = delimiterStart_ - part_.offset;
    parts_.push_back(std::move(part_));
  }
  part_ = MultipartPart{};
  header_.clear();
  matched_ = 0;
  bool full = parts_.size() > maxParts_;
  state_ = line == Line::kClose || full ? State::kEpilogue : State::kHeaders;
}

bool MultipartParser::Fail(std::string why) {
  failure_ = std::move(why);
  state_ = State::kFailed;
  return false;
}

std::variant<std::vector<MultipartPart>, std::string> ParseMultipartForm(
    std::string_view body, std::string_view boundary, std::size_t maxParts) {
  MultipartParser parser(boundary, maxParts);
  if (!parser.Feed(body) || !parser.Finish()) return parser.Failure();
  return parser.Parts();
}

}  // namespace host
