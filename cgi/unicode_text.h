// Profiles written in Unicode. Windows reads a profile file that begins with
// a byte-order mark as UTF-8 or UTF-16 and answers in the ANSI code page
// (Windows-1252), so the portable reader brings such a file into that code
// page before it parses it.
#ifndef WEBCRAFT_CGI_UNICODE_TEXT_H_
#define WEBCRAFT_CGI_UNICODE_TEXT_H_

#include <optional>
#include <string>
#include <string_view>

namespace cgi {

/// The byte that stands in `UnicodeText::shape` for a character that
/// Windows-1252 lacks.
inline constexpr char kMissingCharacter = '\x7f';

/// A Unicode text in Windows-1252, one byte for each UTF-16 code unit, so
/// that cuts by count fall where they fall on Windows.
struct UnicodeText {
  /// What a reader is shown: each character's own byte, or for one that the
  /// code page lacks its best-fit byte ('A' for U+0100) or '?'.
  std::string text;
  /// The same, with kMissingCharacter for each character that the code page
  /// lacks: Windows parses the Unicode text, where a best fit such as '=' for
  /// U+FF1D is neither an equals sign nor white space, nor matches any name
  /// asked in the code page. `text` and `shape` differ exactly there.
  std::string shape;
};

/// Decodes `bytes` when they begin with a byte-order mark: EF BB BF (UTF-8),
/// FF FE (UTF-16 little-endian) or FE FF (UTF-16 big-endian). An invalid
/// UTF-8 sequence becomes one or more '?' as on Windows; an odd last byte of
/// UTF-16 is dropped. Without a mark, nullopt: the bytes are already in the
/// code page.
std::optional<UnicodeText> DecodeUnicodeText(std::string_view bytes);

}  // namespace cgi

#endif  // WEBCRAFT_CGI_UNICODE_TEXT_H_
