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
/// - lines end with LF or CR LF; white space around a line, a section name, a
///   key name and a value is ignored;
/// - a section starts at a line "[name]"; lines before the first section and
///   lines of a later section of an already seen name are never found;
/// - a key line is "name=value", split at the first '='; a line without '='
///   is no key; a value in a matching pair of double or single quotes is read
///   without them;
/// - section and key names match without regard to ASCII letter case, and
///   the first key of a name in its section wins;
/// - a key line that begins with ';' is a comment and is left out of key
///   lists.
/// Parsing and every query cost time linear in the text they touch.
class ParsedProfile {
 public:
  /// Parses the whole text of a profile; never fails.
  static ParsedProfile Parse(std::string_view text);

  /// GetPrivateProfileStringA with an empty default. With `key` non-null:
  /// the value of that key, cut to size - 1 characters. With `key` null: the
  /// section's key names in file order, each followed by NUL, then a closing
  /// NUL; a list that does not fit is cut to size - 2 characters and closed
  /// by two NULs, so its last name may arrive cut and without its own NUL.
  /// Writes at most `size` characters and returns the count placed before
  /// the closing NUL; 0 for a missing section or key.
  uint32_t GetString(std::string_view section, const char* key, char* buffer,
                     uint32_t size) const;

 private:
  struct Key {
    std::string name;
    std::string value;
    bool listed;  // false for comment lines
  };
  struct Section {
    std::vector<Key> keys;
    std::unordered_map<std::string, size_t> index;  // folded name -> first key
  };

  const Section* FindSection(std::string_view name) const;
  void AddKey(Section& section, std::string_view line);

  std::vector<Section> sections_;
  std::unordered_map<std::string, size_t> index_;  // folded name -> section
};

}  // namespace cgi

#endif  // WEBCRAFT_CGI_PROFILE_PARSER_H_
