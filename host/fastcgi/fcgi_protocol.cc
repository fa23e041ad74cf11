#include "host/fastcgi/fcgi_protocol.h"

#include <algorithm>

namespace host::fastcgi {
namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kMaxContent = 65535;
constexpr uint16_t kResponderRole = 1;
constexpr uint8_t kKeepConnection = 1;

uint8_t Byte(std::string_view bytes, std::size_t at) { return static_cast<uint8_t>(bytes[at]); }

// A length of a name-value pair: one byte below 128, else four with the
// top bit set.
bool DecodeLength(std::string_view content, std::size_t& at, std::size_t& length) {
  if (at >= content.size()) return false;
  if ((Byte(content, at) & 0x80) == 0) {
    length = Byte(content, at++);
    return true;
  }
  if (content.size() - at < 4) return false;
  // The top bit only marks the long form and is masked off: 80 00 01 2c is 300.
  length = (static_cast<std::size_t>(Byte(content, at) & 0x7f) << 24) |
           (static_cast<std::size_t>(Byte(content, at + 1)) << 16) |
           (static_cast<std::size_t>(Byte(content, at + 2)) << 8) | Byte(content, at + 3);
  at += 4;
  return true;
}

void EncodeLength(std::size_t length, std::string& out) {
  if (length < 128) {
    out += static_cast<char>(length);
    return;
  }
  out += static_cast<char>(0x80 | ((length >> 24) & 0x7f));
  out += static_cast<char>((length >> 16) & 0xff);
  out += static_cast<char>((length >> 8) & 0xff);
  out += static_cast<char>(length & 0xff);
}

}  // namespace

std::optional<Record> RecordReader::Next() {
  if (failed_) return std::nullopt;
  const std::string_view data = std::string_view(buffer_).substr(start_);
  if (data.size() < kHeaderSize) return std::nullopt;
  if (Byte(data, 0) != 1) {
    failed_ = true;
    return std::nullopt;
  }
  const std::size_t length = (static_cast<std::size_t>(Byte(data, 4)) << 8) | Byte(data, 5);
  const std::size_t padding = Byte(data, 6);
  // The padding must be in as well, so that start_ lands on the next header. Until then nothing is
  // consumed and the header is read afresh on the next call.
  if (data.size() < kHeaderSize + length + padding) return std::nullopt;
  Record record;
  record.type = Byte(data, 1);
  record.requestId = static_cast<uint16_t>((Byte(data, 2) << 8) | Byte(data, 3));
  // A copy, because the erase below moves the bytes that the view looks at.
  record.content = std::string(data.substr(kHeaderSize, length));
  start_ += kHeaderSize + length + padding;
  // What was taken is let go now and then, never byte by byte.
  if (start_ > 65536 || start_ == buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return record;
}

bool DecodeNameValuePairs(std::string_view content, NameValuePairs& pairs) {
  std::size_t at = 0;
  while (at < content.size()) {
    std::size_t name = 0, value = 0;
    if (!DecodeLength(content, at, name) || !DecodeLength(content, at, value)) return false;
    // Written as subtractions so that no sum can overflow; the first test keeps the second from
    // wrapping. Lengths 5 and 1 before just "AB" fail here, as 5 is more than the 2 bytes left.
    if (name > content.size() - at || value > content.size() - at - name) return false;
    pairs.emplace_back(content.substr(at, name), content.substr(at + name, value));
    at += name + value;
  }
  return true;
}

std::string EncodeNameValuePairs(const NameValuePairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    EncodeLength(name.size(), out);
    EncodeLength(value.size(), out);
    out += name;
    out += value;
  }
  return out;
}

// The outer remainder turns a padding of 8 into 0: 10 bytes get 6, 16 get none.
std::string EncodeRecord(uint8_t type, uint16_t requestId, std::string_view content) {
  // Padded to a multiple of eight, as the protocol recommends.
  const std::size_t padding = (8 - content.size() % 8) % 8;
  std::string out;
  out.reserve(kHeaderSize + content.size() + padding);
  out += '\1';
  out += static_cast<char>(type);
  out += static_cast<char>(requestId >> 8);
  out += static_cast<char>(requestId & 0xff);
  out += static_cast<char>(content.size() >> 8);
  out += static_cast<char>(content.size() & 0xff);
  out += static_cast<char>(padding);
  out += '\0';
  out += content;
  out.append(padding, '\0');
  return out;
}

std::string EncodeStream(uint8_t type, uint16_t requestId, std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    // A full cut is 65528 bytes, a multiple of eight, so it needs no padding: 70000 bytes go as
    // 65528 and 4472.
    const std::size_t n = bytes.size() < kMaxContent ? bytes.size() : kMaxContent - 7;
    out += EncodeRecord(type, requestId, bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  return out;
}

std::string EncodeEndRequest(uint16_t requestId, uint32_t appStatus, ProtocolStatus status) {
  const char body[8] = {static_cast<char>(appStatus >> 24),
                        static_cast<char>(appStatus >> 16),
                        static_cast<char>(appStatus >> 8),
                        static_cast<char>(appStatus),
                        static_cast<char>(status),
                        0,
                        0,
                        0};
  return EncodeRecord(kEndRequest, requestId, std::string_view(body, sizeof body));
}

RequestGatherer::Event RequestGatherer::Take(const Record& record, std::string& reply) {
  if (record.requestId == 0) return TakeManagement(record, reply);
  if (record.type == kBeginRequest) return TakeBegin(record, reply);
  // Records of a request given up or refused earlier may still come in.
  if (state_ == State::kIdle || record.requestId != request_.id) return Event::kNone;
  if (record.type == kAbortRequest) return Event::kAborted;
  if (record.type == kParams && state_ == State::kParams) return TakeParams(record);
  if (record.type == kStdin && state_ == State::kStdin) return TakeStdin(record);
  if (record.type == kData) return Event::kNone;  // only for the filter role
  // A params record after the params have ended lands here, and so does a body piece before that
  // or after the body's end.
  return Event::kMalformed;
}

RequestGatherer::Event RequestGatherer::TakeManagement(const Record& record, std::string& reply) {
  if (record.type != kGetValues) {
    const char body[8] = {static_cast<char>(record.type), 0, 0, 0, 0, 0, 0, 0};
    reply += EncodeRecord(kUnknownType, 0, std::string_view(body, sizeof body));
    return Event::kNone;
  }
  NameValuePairs asked, answers;
  DecodeNameValuePairs(record.content, asked);
  for (const auto& [name, value] : asked)
    if (name == "FCGI_MPXS_CONNS") answers.emplace_back(name, "0");
  reply += EncodeRecord(kGetValuesResult, 0, EncodeNameValuePairs(answers));
  return Event::kNone;
}

RequestGatherer::Event RequestGatherer::TakeBegin(const Record& record, std::string& reply) {
  if (record.content.size() < 8) return Event::kMalformed;
  if (state_ != State::kIdle && record.requestId == request_.id) return Event::kMalformed;
  const uint16_t role =
      static_cast<uint16_t>((Byte(record.content, 0) << 8) | Byte(record.content, 1));
  if (role != kResponderRole) {
    reply += EncodeEndRequest(record.requestId, 0, kUnknownRole);
    return Event::kNone;
  }
  if (state_ != State::kIdle) {
    reply += EncodeEndRequest(record.requestId, 0, kCantMultiplex);
    return Event::kNone;
  }
  Reset();
  request_.id = record.requestId;
  request_.keepConnection = (Byte(record.content, 2) & kKeepConnection) != 0;
  state_ = State::kParams;
  return Event::kNone;
}

RequestGatherer::Event RequestGatherer::TakeParams(const Record& record) {
  if (!record.content.empty()) {
    // What is kept of params past the limit is their beginning, so that
    // the pairs whole in it still name the request in its answer and log.
    const std::size_t room = limits_.maxParamsBytes - paramBytes_.size();
    if (record.content.size() > room) request_.refusal = 431;
    paramBytes_.append(record.content, 0, std::min(room, record.content.size()));
    return Event::kNone;
  }
  if (!DecodeNameValuePairs(paramBytes_, request_.params) && request_.refusal == 0)
    return Event::kMalformed;
  paramBytes_.clear();
  paramBytes_.shrink_to_fit();
  state_ = State::kStdin;
  return Event::kBegun;
}

RequestGatherer::Event RequestGatherer::TakeStdin(const Record& record) {
  if (record.content.empty()) {
    state_ = State::kComplete;
    return Event::kReady;
  }
  request_.bodyBytes += record.content.size();
  // A refused body is read to its end all the same, so that the refusal
  // is an answer; none of it goes on.
  if (request_.bodyBytes > limits_.maxBodyBytes && request_.refusal == 0) request_.refusal = 413;
  // The record that passes the limit is itself held back, though pieces before it may have gone
  // on; a body of exactly the limit is let through.
  return request_.refusal == 0 ? Event::kBody : Event::kNone;
}

void RequestGatherer::Reset() {
  state_ = State::kIdle;
  request_ = IncomingRequest{};
  paramBytes_.clear();
}

}  // namespace host::fastcgi
