// The FastCGI responder's side of the wire: a web server's byte stream cut
// into records, a request gathered from them, and the records that answer
// it. Knows nothing of sockets or programs, so every byte a server may send
// can be fed to it directly (and is, by its fuzz target).
#ifndef WEBCRAFT_HOST_FASTCGI_PROTOCOL_H_
#define WEBCRAFT_HOST_FASTCGI_PROTOCOL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::fastcgi {

enum RecordType : uint8_t {
  kBeginRequest = 1,
  kAbortRequest = 2,
  kEndRequest = 3,
  kParams = 4,
  kStdin = 5,
  kStdout = 6,
  kStderr = 7,
  kData = 8,
  kGetValues = 9,
  kGetValuesResult = 10,
  kUnknownType = 11,
};

/// Protocol status of an FCGI_END_REQUEST.
enum ProtocolStatus : uint8_t {
  kRequestComplete = 0,
  kCantMultiplex = 1,
  kOverloaded = 2,
  kUnknownRole = 3,
};

struct Record {
  uint8_t type = 0;
  uint16_t requestId = 0;
  std::string content;
};

/// Cuts a byte stream into records, however it arrives in pieces.
class RecordReader {
 public:
  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  /// The next complete record, or nothing until more bytes come. A record
  /// of a version other than 1 fails the stream for good.
  std::optional<Record> Next();
  bool failed() const { return failed_; }
  /// Bytes fed that no record returned yet holds.
  std::size_t heldBytes() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
  bool failed_ = false;
};

using NameValuePairs = std::vector<std::pair<std::string, std::string>>;

/// Appends the pairs that `content` holds; false when a length runs past
/// its end (the pairs before it are kept).
bool DecodeNameValuePairs(std::string_view content, NameValuePairs& pairs);
std::string EncodeNameValuePairs(const NameValuePairs& pairs);

/// One record; `content` up to 65535 bytes.
std::string EncodeRecord(uint8_t type, uint16_t requestId, std::string_view content);
/// `bytes` as records of a stream (FCGI_STDOUT), cut to fit; nothing for
/// no bytes: the stream's empty end record is the caller's to send.
std::string EncodeStream(uint8_t type, uint16_t requestId, std::string_view bytes);
std::string EncodeEndRequest(uint16_t requestId, uint32_t appStatus, ProtocolStatus status);

struct RequestLimits {
  std::size_t maxParamsBytes = 65536;
  std::size_t maxBodyBytes = 16u << 20;
};

/// A request as the web server described it. Its body is handed on piece
/// by piece as it comes (Event::kBody), never gathered here.
struct IncomingRequest {
  uint16_t id = 0;
  bool keepConnection = false;
  NameValuePairs params;
  uint64_t bodyBytes = 0;  ///< so far
  /// Why the request cannot be run: 431 once its params are in (`params`
  /// then holds the pairs that came whole before the limit), 413 as soon
  /// as its body passes the limit; else 0.
  int refusal = 0;
};

/// Gathers one request at a time from the records of a connection, which
/// carries one request at a time: a second one begun meanwhile is refused
/// as the protocol says, and so is a role other than the responder's.
/// Management records are answered at once.
class RequestGatherer {
 public:
  explicit RequestGatherer(RequestLimits limits) : limits_(limits) {}

  enum class Event {
    kNone,       ///< nothing for the caller yet
    kBegun,      ///< request()'s params are complete; its body follows
    kBody,       ///< the record's content is the body's next piece
    kReady,      ///< the body has ended
    kAborted,    ///< the server gave the current request up
    kMalformed,  ///< the stream cannot be trusted any further: close it
  };
  /// Takes the next record; what must go back at once is appended to `reply`.
  Event Take(const Record& record, std::string& reply);

  const IncomingRequest& request() const { return request_; }
  IncomingRequest& request() { return request_; }
  /// True from the request's begin until Reset.
  bool busy() const { return state_ != State::kIdle; }
  /// Ready for the next request on a connection that is kept.
  void Reset();

 private:
  enum class State { kIdle, kParams, kStdin, kComplete };
  Event TakeManagement(const Record& record, std::string& reply);
  Event TakeBegin(const Record& record, std::string& reply);
  Event TakeParams(const Record& record);
  Event TakeStdin(const Record& record);

  RequestLimits limits_;
  State state_ = State::kIdle;
  IncomingRequest request_;
  std::string paramBytes_;
};

}  // namespace host::fastcgi

#endif  // WEBCRAFT_HOST_FASTCGI_PROTOCOL_H_
