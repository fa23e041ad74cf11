// A profile (INI) file read into memory once, answering queries with the
// contract of the Windows routine GetPrivateProfileStringA, so that one profile
// means the same on every platform.
#ifndef WEBCRAFT_CGI_PROFILE_PARSER_H_
#define WEBCRAFT_CGI_PROFILE_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/unicode_text.h"

namespace cgi {

/// The places in a profile's text where a section header may begin: each
/// '[' that stands first on its line, white space aside. It is fed the text
/// in pieces, in order, so that a large file can be looked through with a
/// small buffer, not through a mapping, whose pages cost more to map than to
/// copy.
class HeaderPlaces {
 public:
  /// The text's next piece.
  void Feed(std::string_view piece);
  const std::vector<size_t>& places() const { return places_; }

 private:
  size_t fed_ = 0;
  bool line_start_ = true;  // nothing but white space since a line break
  std::vector<size_t> places_;
};

/// The sections and keys of one profile. Reading rules, as Windows reads a
/// profile:
/// - a file that begins with a byte-order mark is UTF-8 or UTF-16 and is
///   read in Windows-1252 (see unicode_text.h); a name holding a character
///   that code page lacks is listed, in its best-fit form, but never found;
/// - lines end with LF, CR LF or a lone CR; blank lines do not count; white
///   space (space, tab, CR, LF, VT, FF and the DOS end-of-file mark ^Z)
///   around a line, a section name, a key name and a value is ignored;
/// - a section starts at a line "[name]" (the name runs to the line's last
///   ']'); lines before the first header form the section of the empty name,
///   and the lines of a later section of an already seen name are never
///   found;
/// - a key line is "name=value", split at the first '='; a line without '='
///   is a key without a value, which reads as empty and hides a later key
///   of its name but is left out of key lists; a name or value ends at a
///   NUL character; a value in a matching pair of double or single quotes
///   is read without them;
/// - section and key names match without regard to ASCII letter case (other
///   letters match exactly), and the first key of a name in its section
///   wins; key lists name every key line, repeats included;
/// - a key line that begins with ';' is a comment: found by name but left
///   out of key lists;
/// - an empty key name ("=value") is a key too, unless the line before it
///   (a key line or a line without '=') had a name that is empty up to its
///   first NUL; a line such as "\0=value" is never dropped; a key list that
///   would begin with an empty name reads as empty;
/// - a section name asked for a value is trimmed of white space, one asked
///   for a key list is matched exactly as given.
/// The profile keeps the text and refers into it: parsing copies no name
/// or value. Only the first 4 GiB of a text are read. Parsing finds only the
/// section headers, at the cost of one search of the text for '['; a
/// section's lines are parsed when a query first reaches them, and only as
/// far as it needs: a value query up to the key it finds, a key list up to
/// what fills the buffer. So a query costs time linear in the names of the
/// sections before its own and in the lines of its own that it reads, and a
/// key among those already read is found through an index of their names;
/// the answers are the same whatever was asked before. Since a query may
/// parse, one profile is not to be queried from two threads at once.
class ParsedProfile {
 public:
  /// Parses the whole text of a profile, taking it over; never fails.
  static ParsedProfile Parse(std::string text);
  /// The same for a text that stays where it is, such as a mapped file: it
  /// must outlive the profile.
  static ParsedProfile ParseInPlace(std::string_view text);
  /// The same, with the header places that feeding this very text gave, so
  /// that the text itself is looked at only where a query, or a header,
  /// leads.
  static ParsedProfile ParseInPlace(std::string_view text, const HeaderPlaces& places);

  /// GetPrivateProfileStringA with an empty default. With a `key`:
  /// the value of that key, cut to size - 1 characters (a quoted value whose
  /// text is exactly size - 1 characters long loses one more, as with the
  /// Windows routine). Without a key: the section's key names in file
  /// order, each followed by NUL, then a closing NUL; a list that leaves no
  /// room for both closing NULs is cut to size - 2 characters and closed by
  /// two NULs, so its last name may arrive cut and without its own NUL.
  /// Writes at most `size` characters and returns the count placed before
  /// the closing NUL; 0 for a missing section or key. The names asked for
  /// hold no NUL, as the routine's C strings cannot.
  uint32_t GetString(std::string_view section, std::optional<std::string_view> key, char* buffer,
                     uint32_t size) const;
  /// The key list of GetString, ended after its first `most_names` names
  /// for a caller that takes no more: those names arrive as in the whole
  /// list, whole or cut where it cuts them, and the rest of the section is
  /// not read.
  uint32_t GetKeyNames(std::string_view section, size_t most_names, char* buffer,
                       uint32_t size) const;
  /// The same in the Windows routine's own terms: a null `key` asks for the
  /// key list.
  uint32_t GetString(std::string_view section, const char* key, char* buffer, uint32_t size) const {
    return GetString(section, key == nullptr ? std::nullopt : std::optional<std::string_view>(key),
                     buffer, size);
  }

 private:
  // A piece of the text, by place, so that moving the profile moves nothing
  // it refers to; small, since a large profile has thousands of keys and
  // every page of the list is fresh memory to fill.
  struct Span {
    uint32_t at = 0;
    uint32_t size = 0;
  };
  struct Key {
    Span name;
    Span value;     // as written: quotes are taken off when it is read
    uint32_t hash;  // of the name, folded
    bool listed;    // false for comment lines
    bool findable;  // false for a name with a character Windows-1252 lacks
  };
  // Its lines are [body, end) of the text: from the end of its header line
  // to the start of the next one. `keys` holds those before `parsed`.
  struct Section {
    Span name;
    bool findable;
    size_t body;
    size_t end;
    mutable std::vector<Key> keys;
    mutable size_t parsed;
    mutable size_t next_lf;         // the first '\n' at or after `parsed`
    mutable bool after_empty_name;  // the last line read had an empty name
    // An open-addressing index of `keys` by name: for each name, one plus
    // the place of its first findable key; 0 where a slot is free.
    mutable std::vector<uint32_t> slots;
    mutable size_t indexed;
  };

  void IndexSections(const HeaderPlaces* places);
  void AddSection(size_t line_start, size_t body, Span name);
  bool ParseNextLine(const Section& section) const;
  void AddLine(const Section& section, std::string_view line) const;
  const Key* KeyAt(const Section& section, size_t index) const;
  void IndexKey(const Section& section, uint32_t place) const;
  bool IsNamed(const Key& key, std::string_view name, uint32_t hash) const;
  std::string_view ShapeText() const;
  std::string_view Shape(Span span) const;
  std::string_view Shown(Span span) const;
  Span SpanOf(std::string_view piece) const;
  bool Findable(Span span) const;
  const Section* FindSection(std::string_view name) const;
  const Key* FindKey(const Section& section, std::string_view name) const;
  uint32_t CopyList(const Section& section, size_t most_names, char* buffer, uint32_t size) const;

  // The spans refer into the file's bytes, held here or elsewhere, or into
  // its Unicode text decoded into Windows-1252.
  std::string_view Text() const;
  static ParsedProfile ParseText(ParsedProfile profile, const HeaderPlaces* places);

  std::string own_text_;
  std::optional<std::string_view> text_elsewhere_;
  std::optional<UnicodeText> decoded_;
  std::vector<Section> sections_;
};

}  // namespace cgi

#endif  // WEBCRAFT_CGI_PROFILE_PARSER_H_
