// A parser of multipart/form-data bodies of our own: one pass over the body,
// each part's value given by its place in the body rather than copied.
#ifndef WEBCRAFT_HOST_FORM_MULTIPART_H_
#define WEBCRAFT_HOST_FORM_MULTIPART_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace host {

/// Longest header block of one part; a larger one is refused.
inline constexpr std::size_t kMaxPartHeaderBytes = 8 * 1024;

/// One part of the body, in body order. Its value is the `length` bytes at
/// `offset` in the body.
struct MultipartPart {
  std::string name;  ///< the name parameter of Content-Disposition
  bool hasFilename = false;
  std::string filename;     ///< the filename parameter, when hasFilename
  std::string contentType;  ///< the part's Content-Type, empty if none
  std::size_t offset = 0;
  std::size_t length = 0;
};

/// The boundary parameter of a multipart Content-Type value, unquoted; no
/// value when there is none or it is empty, over 70 bytes or holds a
/// control character.
std::optional<std::string> MultipartBoundary(std::string_view contentType);

/// Parses a body fed in pieces of any size, in one pass. It keeps only the
/// header block of the current part, so its memory stays bounded however
/// large the parts or the padding of their delimiters, and its time is
/// linear in the body.
///
/// A delimiter line is CR LF, "--", the boundary, then optional padding
/// (any run of spaces and tabs) and CR LF; a close delimiter has "--"
/// before the padding, and its CR LF may be left out at the end of the
/// body. Anything else that starts like one is content. The first delimiter
/// may open the body without its CR LF. Preamble and epilogue are ignored.
///
/// Once it holds `maxParts` + 1 parts it stops reading, as at the end of
/// the body, so a caller that refuses more than `maxParts` learns it
/// without parsing (or holding) the rest of a body of tiny parts.
class MultipartParser {
 public:
  /// `boundary` holds no CR, as MultipartBoundary ensures.
  explicit MultipartParser(std::string_view boundary, std::size_t maxParts = SIZE_MAX);

  /// Takes the next bytes of the body; false once it is found malformed
  /// (a part without a form-data Content-Disposition naming it, an
  /// oversized part header), after which further bytes are ignored.
  bool Feed(std::string_view bytes);
  /// Ends the body; false when it ended before its closing delimiter
  /// (and before the parser stopped for holding too many parts).
  bool Finish();
  /// The parts completed so far, in body order.
  const std::vector<MultipartPart>& Parts() const { return parts_; }
  /// Why the body was refused, once Feed or Finish returned false.
  const std::string& Failure() const { return failure_; }

 private:
  enum class State { kPreamble, kHeaders, kValue, kEpilogue, kFailed };
  /// How far a line that began with a delimiter has been told apart.
  enum class LineStep { kAfterBoundary, kFirstDash, kPadding, kLineEnd };

  void Step(char c, uint64_t at);
  void TakeHeaderByte(char c, uint64_t at);
  void ScanByte(char c, uint64_t at);
  void TakeDelimiterLineByte(char c, uint64_t at);
  void TakeContentAgain(char c, uint64_t at);
  void OnDelimiter();
  std::size_t SkipPlainBytes(std::string_view bytes, std::size_t i);
  bool Fail(std::string why);

  std::string delimiter_;            ///< CR LF "--" boundary
  std::vector<std::size_t> border_;  ///< prefix function of delimiter_
  std::size_t maxParts_;
  State state_ = State::kPreamble;
  std::size_t matched_ = 2;  ///< the body starts as if after a CR LF
  bool inDelimiterLine_ = false;
  LineStep lineStep_ = LineStep::kAfterBoundary;
  bool closing_ = false;         ///< the line has its "--" after the boundary
  uint64_t delimiterStart_ = 0;  ///< body offset of a matched delimiter
  uint64_t fed_ = 0;             ///< body offset of the next byte fed
  std::string header_;
  MultipartPart part_;
  std::vector<MultipartPart> parts_;
  std::string failure_;
};

/// The parts of a whole `body`, or a one-line description of why it is
/// malformed; at most `maxParts` + 1 parts, as MultipartParser stops.
std::variant<std::vector<MultipartPart>, std::string> ParseMultipartForm(
    std::string_view body, std::string_view boundary, std::size_t maxParts = SIZE_MAX);

}  // namespace host

#endif  // WEBCRAFT_HOST_FORM_MULTIPART_H_
