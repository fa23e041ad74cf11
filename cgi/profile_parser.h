// A profile (INI) file read into memory once, answering queries with the
// contract of the Windows routine GetPrivateProfileStringA, so that one profile
// means the same on every platform.
#ifndef WEBCRAFT_CGI_PROFILE_PARSER_H_
#define WEBCRAFT_CGI_PROFILE_PARSER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cgi {

/// The sections and keys of one profile. Reading rules, as Windows reads a
/// profile:
/// - lines end with LF, CR LF or a lone CR; blank lines do not count; white
///   space (space, tab, CR, LF, VT, FF and the DOS end-of-file mark ^Z)
///   around a line, a section name, a key name and a value is ignored;
/// - a section starts at a line "[name]" (the name runs to the line's last
///   ']'); lines before the first header form the section of the empty name,
///   and the lines of a later section of an already seen name are never
///   found;
/// - a key line is "name=value", split at the first '='; a line without '='
///   is no key; a name or value ends at a NUL character; a value in a
///   matching pair of double or single quotes is read without them;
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
/// Parsing and every query cost time linear in the text they touch.
class ParsedProfile {
 public:
  /// Parses the whole text of a profile; never fails.
  static ParsedProfile Parse(std::string_view text);

  /// GetPrivateProfileStringA with an empty default. With `key` non-null:
  /// the value of that key, cut to size - 1 characters (a quoted value whose
  /// text is exactly size - 1 characters long loses one more, as with the
  /// Windows routine). With `key` null: the section's key names in file
  /// order, each followed by NUL, then a closing NUL; a list that leaves no
  /// room for both closing NULs is cut to size - 2 characters and closed by
  /// two NULs, so its last name may arrive cut and without its own NUL.
  /// Writes at most `size` characters and returns the count placed before
  /// the closing NUL; 0 for a missing section or key.
  uint32_t GetString(std::string_view section, const char* key, char* buffer,
                     uint32_t size) const;

 private:
  struct Key {
    std::string name;
    std::string value;  // as written: quotes are taken off when it is read
    bool listed;        // false for comment lines
  };
  struct Section {
    std::vector<Key> keys;
    std::unordered_map<std::string, size_t> index;  // folded name -> first key
  };

  const Section* FindSection(std::string_view name) const;
  Section* OpenSection(std::string_view header, Section& ignored);
  static bool AddKey(Section& section, std::string_view line,
                     bool after_empty_name);

  std::vector<Section> sections_;
  std::unordered_map<std::string, size_t> index_;  // folded name -> section
};

}  // namespace cgi

#endif  // WEBCRAFT_CGI_PROFILE_PARSER_H_
