// Reads the response a gateway program left in its output file and turns it
// into what the server sends: status, headers and the place of the body in
// that file, which the server streams from there without loading it.
#ifndef WEBCRAFT_HOST_GATEWAY_RESPONSE_H_
#define WEBCRAFT_HOST_GATEWAY_RESPONSE_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/translate/http_exchange.h"

namespace host {

/// Largest header block accepted from a program, its ending empty line
/// included.
inline constexpr std::size_t kMaxResponseHeaderBytes = 64 * 1024;

/// The response to send. `headers` never holds Content-Length,
/// Transfer-Encoding, Connection or another hop-by-hop header: the server
/// frames the body itself, with Content-Length = `bodyLength` (also for
/// HEAD, which sends no body).
struct GatewayResponse {
  int status = 200;
  std::string reason;  ///< "OK", or the program's own reason phrase
  std::vector<HttpHeader> headers;
  bool nonParsed = false;   ///< the program wrote its own status line
  uint64_t bodyOffset = 0;  ///< first body byte in the output file
  uint64_t bodyLength = 0;
};

/// True for the statuses that carry no body by definition (204, 304): a
/// body, or a Content-Length of one, sent with them would desync the
/// connection.
inline bool StatusHasNoBody(int status) { return status == 204 || status == 304; }

/// Parses a header block fed in pieces, so the caller reads the file in
/// small blocks and stops at the block's end.
class ResponseHeadParser {
 public:
  enum class State { kNeedMore, kDone, kFailed };

  /// Consumes `bytes`; returns kDone once the empty line ending the block
  /// has been seen (the bytes after it are left unread, see Consumed()),
  /// kFailed on a malformed block or one over kMaxResponseHeaderBytes.
  State Feed(std::string_view bytes);
  /// Count of bytes that belong to the header block, ending line included.
  uint64_t Consumed() const { return consumed_; }
  /// The completed response once Feed returned kDone; body fields unset.
  const GatewayResponse& Response() const { return response_; }
  /// Why the block was refused, once Feed returned kFailed.
  const std::string& Failure() const { return failure_; }

 private:
  State TakeLine(std::string_view line);
  State TakeStatusLine(std::string_view line);
  State TakeHeader(std::string_view name, std::string_view value);
  State Finish();
  State Fail(std::string why);

  GatewayResponse response_;
  std::string pending_;  ///< a line not yet ended
  uint64_t consumed_ = 0;
  bool sawLine_ = false;
  bool sawStatusHeader_ = false;
  bool sawLocation_ = false;
  State state_ = State::kNeedMore;
  std::string failure_;
};

/// A program's output file, opened once to be judged, parsed and sent from,
/// so that what is sent is the very file that was checked: never through a
/// symbolic link in its last component, and the open never waits on a FIFO.
/// Closed with the object unless its descriptor is released.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// True for a regular file of `limit` bytes or more. The program's writes
  /// stop at its file size limit, so such a file may have been cut short.
  bool ReachedSize(uint64_t limit) const;

  /// Reads the header block and completes the response: a "Status:" header
  /// sets the status, a "Location:" without one gives 302, a body without a
  /// Content-Type gets "text/html". A non-parsed response (first line
  /// "HTTP/1.0 ..." or "HTTP/1.1 ...") is checked the same way and its status
  /// line taken as given; a "Status:" header in it is dropped. A missing,
  /// empty or irregular file, a malformed or oversized block or a bad status
  /// gives a 502 whose message says which. Moves the file's offset.
  std::variant<GatewayResponse, HttpError> Read();

  /// The descriptor, now the caller's to close (-1 when none was opened).
  int Release();

 private:
  int fd_ = -1;
  int openError_ = 0;
  struct stat info_ {};
};

/// OutputFile(path).Read(), for a caller that only needs the head.
std::variant<GatewayResponse, HttpError> ReadGatewayResponse(const std::string& path);

/// The response that `text` holds whole, judged as OutputFile::Read judges
/// a file of those bytes; the body's place is its place in `text`.
std::variant<GatewayResponse, HttpError> ReadGatewayResponseText(std::string_view text);

/// Most of an error page's body that ErrorPageText looks at, and most of
/// the text it answers.
inline constexpr std::size_t kMaxErrorPageScan = 4096;
inline constexpr std::size_t kMaxErrorPageText = 200;

/// The error text that the framework's error page shows (its PRE element),
/// with the page's HTML escapes undone and cut to kMaxErrorPageText
/// characters; empty when the first kMaxErrorPageScan bytes of `body` hold
/// no such element. For the log, which should say why a program failed.
std::string ErrorPageText(std::string_view body);

}  // namespace host

#endif  // WEBCRAFT_HOST_GATEWAY_RESPONSE_H_
