#include "cgi/profile_parser.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace cgi {
namespace {

// ^Z counts as white space: old DOS editors end a text file with it. Every
// blank lies at or below the space, which settles most characters at once.
bool IsBlank(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' && (u == ' ' || (u >= '\t' && u <= '\r') || u == '\x1a');
}

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

// Where the run of white space inside a line that ends at `at` begins.
size_t BlankRunBefore(std::string_view text, size_t at) {
  while (at > 0 && IsBlank(text[at - 1]) && !IsLineBreak(text[at - 1])) --at;
  return at;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Only ASCII letters fold, whatever the locale says, so that the same bytes
// match the same way on every machine.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// FNV-1a of the folded name, so that names that match hash alike.
uint32_t FoldedHash(std::string_view name) {
  uint32_t hash = 2166136261u;
  for (char c : name) {
    hash = (hash ^ static_cast<unsigned char>(Fold(c))) * 16777619u;
  }
  return hash;
}

// Names are mostly asked for as they are written, which one comparison of
// the bytes settles.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

// A NUL ends a name or a value, which the Windows routine handles as C
// strings.
std::string_view CutAtNul(std::string_view piece) {
  const void* nul = std::memchr(piece.data(), '\0', piece.size());
  return nul == nullptr
             ? piece
             : piece.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - piece.data()));
}

// The first `c` in text[from, to), or `to`.
size_t FindIn(std::string_view text, char c, size_t from, size_t to) {
  if (from >= to) return to;
  const void* found = std::memchr(text.data() + from, c, to - from);
  return found == nullptr ? to : static_cast<size_t>(static_cast<const char*>(found) - text.data());
}

uint32_t CopyCut(std::string_view text, size_t count, char* buffer) {
  if (count > 0) std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return static_cast<uint32_t>(count);
}

// Copies a value into the caller's buffer the way the Windows routine does:
// cut to what fits before the closing NUL. A quoted value is copied from
// after its opening quote and the last character copied is then dropped,
// which is the closing quote unless the cut took it: so a quoted text of
// exactly size - 1 characters arrives one character short. Whether it is
// quoted is a matter of its `shape`; what arrives is `shown`.
uint32_t CopyValue(std::string_view shape, std::string_view shown, char* buffer, uint32_t size) {
  if (size == 0) return 0;
  bool quoted = shape.size() >= 2 && (shape.front() == '"' || shape.front() == '\'') &&
                shape.back() == shape.front();
  if (!quoted) {
    return CopyCut(shown, std::min<size_t>(shown.size(), size - 1), buffer);
  }
  std::string_view rest = shown.substr(1);
  size_t count = std::min<size_t>(rest.size(), size - 1);
  if (size >= rest.size() && count > 0) --count;
  return CopyCut(rest, count, buffer);
}

uint32_t CopyEmptyList(char* buffer, uint32_t size) {
  if (size >= 1) buffer[0] = '\0';
  if (size >= 2) buffer[1] = '\0';
  return 0;
}

}  // namespace

ParsedProfile ParsedProfile::Parse(std::string text) {
  ParsedProfile profile;
  profile.own_text_ = std::move(text);
  return ParseText(std::move(profile), nullptr);
}

ParsedProfile ParsedProfile::ParseInPlace(std::string_view text) {
  ParsedProfile profile;
  profile.text_elsewhere_ = text;
  return ParseText(std::move(profile), nullptr);
}

ParsedProfile ParsedProfile::ParseInPlace(std::string_view text, const HeaderPlaces& places) {
  ParsedProfile profile;
  profile.text_elsewhere_ = text;
  return ParseText(std::move(profile), &places);
}

ParsedProfile ParsedProfile::ParseText(ParsedProfile profile, const HeaderPlaces* places) {
  profile.decoded_ = DecodeUnicodeText(profile.Text());
  // The places of a decoded text are not those of its bytes.
  profile.IndexSections(profile.decoded_ ? nullptr : places);
  return profile;
}

std::string_view ParsedProfile::Text() const {
  return text_elsewhere_ ? *text_elsewhere_ : std::string_view(own_text_);
}

// Beyond what a span can point at, nothing is read.
std::string_view ParsedProfile::ShapeText() const {
  std::string_view all = decoded_ ? decoded_->shape : Text();
  return all.substr(0, std::numeric_limits<uint32_t>::max());
}

std::string_view ParsedProfile::Shape(Span span) const {
  std::string_view all = decoded_ ? decoded_->shape : Text();
  return all.substr(span.at, span.size);
}

std::string_view ParsedProfile::Shown(Span span) const {
  std::string_view all = decoded_ ? decoded_->text : Text();
  return all.substr(span.at, span.size);
}

// A name that holds a character the code page lacks matches no name asked
// in the code page.
bool ParsedProfile::Findable(Span span) const { return !decoded_ || Shape(span) == Shown(span); }

ParsedProfile::Span ParsedProfile::SpanOf(std::string_view piece) const {
  return {static_cast<uint32_t>(piece.data() - ShapeText().data()),
          static_cast<uint32_t>(piece.size())};
}

// A key line of the framework's profiles is seldom shorter.
constexpr size_t kShortLine = 24;
// Beyond this many a section's list grows as it fills. A query seldom reads
// more: a full key list of the framework's names is a few hundred, and room
// for more would be a mapping of its own, fresh pages the heap could have
// given from those it already has.
constexpr size_t kMostReservedKeys = 512;

// Lines end at CR or LF, whichever comes first, and a header is a line whose
// first character, white space aside, is '[': so only a '[' can begin one,
// and the text is searched for it alone. A '[' is first on its line when
// nothing but white space other than a line break stands before it, back to
// a line break or the start of the piece, and then the piece's start must be
// a line's.
void HeaderPlaces::Feed(std::string_view piece) {
  for (size_t at = 0; (at = FindIn(piece, '[', at, piece.size())) < piece.size(); ++at) {
    size_t start = BlankRunBefore(piece, at);
    if (start > 0 ? IsLineBreak(piece[start - 1]) : line_start_) {
      places_.push_back(fed_ + at);
    }
  }
  size_t start = BlankRunBefore(piece, piece.size());
  if (start > 0) line_start_ = IsLineBreak(piece[start - 1]);
  fed_ += piece.size();
}

// A header line holds a ']' after its '['. A line's end is the next LF,
// remembered until the search passes it, or a CR before that, looked for in
// that line only: each character is looked at a bounded number of times,
// however the lines end.
void ParsedProfile::IndexSections(const HeaderPlaces* given) {
  const std::string_view text = ShapeText();
  HeaderPlaces found;
  if (given == nullptr) {
    found.Feed(text);
    given = &found;
  }
  // Lines before the first header belong to the section of the empty name;
  // the framework's profiles hold seven more, whose room is taken at once.
  sections_.reserve(8);
  AddSection(0, 0, Span{});
  size_t next_lf = 0;
  size_t line_end = 0;
  for (size_t at : given->places()) {
    // A place of the line just read, or one that the text does not hold,
    // as when the file changed between the looks, is no header.
    if (at < line_end || at >= text.size() || text[at] != '[') continue;
    size_t start = BlankRunBefore(text, at);
    if (start > 0 && !IsLineBreak(text[start - 1])) continue;
    if (next_lf <= at) next_lf = FindIn(text, '\n', at, text.size());
    line_end = FindIn(text, '\r', at, next_lf);
    std::string_view line = text.substr(at, line_end - at);
    size_t close = line.rfind(']');
    if (close == line.npos) continue;
    AddSection(start, line_end, SpanOf(CutAtNul(Trim(line.substr(1, close - 1)))));
  }
  sections_.back().end = text.size();
}

// Ends the section before, at the start of the new one's header line.
void ParsedProfile::AddSection(size_t line_start, size_t body, Span name) {
  if (!sections_.empty()) sections_.back().end = line_start;
  sections_.push_back(Section{name, Findable(name), body, body, {}, body, body, false, {}, 0});
}

// Reads the section's next line; false when none is left.
bool ParsedProfile::ParseNextLine(const Section& section) const {
  if (section.parsed >= section.end) return false;
  if (section.keys.capacity() == 0) {
    // Room for as many keys as a section of short lines has, so that the
    // list is seldom copied as it grows.
    section.keys.reserve(
        std::min((section.end - section.body) / kShortLine + 1, kMostReservedKeys));
  }
  const std::string_view text = ShapeText();
  const size_t at = section.parsed;
  if (section.next_lf <= at) {
    section.next_lf = FindIn(text, '\n', at, section.end);
  }
  size_t line_end = FindIn(text, '\r', at, section.next_lf);
  section.parsed = line_end + 1;
  std::string_view line = Trim(text.substr(at, line_end - at));
  if (!line.empty()) AddLine(section, line);
  return true;
}

// A line whose name is empty up to its first NUL makes the Windows routine
// drop a next line with nothing at all before its '='. Lines without '='
// take part in that: they are keys without a value, found before a later
// key of their name, but never listed.
void ParsedProfile::AddLine(const Section& section, std::string_view line) const {
  size_t equals = line.find('=');
  std::string_view written_name = Trim(line.substr(0, equals));
  if (written_name.empty() && section.after_empty_name) return;
  std::string_view name = CutAtNul(written_name);
  section.after_empty_name = name.empty();
  Span name_span = SpanOf(name);
  if (equals == line.npos) {
    section.keys.push_back(Key{name_span, Span{}, FoldedHash(name), false, Findable(name_span)});
  } else {
    Span value = SpanOf(CutAtNul(Trim(line.substr(equals + 1))));
    section.keys.push_back(
        Key{name_span, value, FoldedHash(name), !name.starts_with(';'), Findable(name_span)});
  }
  IndexKey(section, static_cast<uint32_t>(section.keys.size() - 1));
}

bool ParsedProfile::IsNamed(const Key& key, std::string_view name, uint32_t hash) const {
  return key.hash == hash && key.name.size == name.size() && key.findable &&
         SameName(Shape(key.name), name);
}

// Only the first findable key of a name is entered: no later one is found.
// The table is kept at most half full, so that a probe soon meets a free
// slot.
void ParsedProfile::IndexKey(const Section& section, uint32_t place) const {
  const Key& key = section.keys[place];
  if (!key.findable) return;
  std::vector<uint32_t>& slots = section.slots;
  if (2 * (section.indexed + 1) > slots.size()) {
    std::vector<uint32_t> old =
        std::exchange(slots, std::vector<uint32_t>(std::max<size_t>(16, 2 * slots.size())));
    section.indexed = 0;
    for (uint32_t entry : old) {
      if (entry != 0) IndexKey(section, entry - 1);
    }
  }
  const std::string_view name = Shape(key.name);
  const size_t mask = slots.size() - 1;
  for (size_t at = key.hash & mask;; at = (at + 1) & mask) {
    if (slots[at] == 0) {
      slots[at] = place + 1;
      ++section.indexed;
      return;
    }
    if (IsNamed(section.keys[slots[at] - 1], name, key.hash)) return;
  }
}

// The section's key at `index`, its lines parsed as far as that; null past
// its last key.
const ParsedProfile::Key* ParsedProfile::KeyAt(const Section& section, size_t index) const {
  while (index >= section.keys.size()) {
    if (!ParseNextLine(section)) return nullptr;
  }
  return &section.keys[index];
}

// The first section of a name is the only one found by it.
const ParsedProfile::Section* ParsedProfile::FindSection(std::string_view name) const {
  for (const Section& section : sections_) {
    if (section.name.size == name.size() && SameName(Shape(section.name), name)) {
      return section.findable ? &section : nullptr;
    }
  }
  return nullptr;
}

// A name that the index lacks may yet stand in the lines not read so far.
const ParsedProfile::Key* ParsedProfile::FindKey(const Section& section,
                                                 std::string_view name) const {
  const uint32_t hash = FoldedHash(name);
  const std::vector<uint32_t>& slots = section.slots;
  if (!slots.empty()) {
    const size_t mask = slots.size() - 1;
    for (size_t at = hash & mask; slots[at] != 0; at = (at + 1) & mask) {
      const Key& key = section.keys[slots[at] - 1];
      if (IsNamed(key, name, hash)) return &key;
    }
  }
  for (size_t next = section.keys.size();; ++next) {
    const Key* key = KeyAt(section, next);
    if (key == nullptr) return nullptr;
    if (IsNamed(*key, name, hash)) return key;
  }
}

uint32_t ParsedProfile::GetString(std::string_view section_name,
                                  std::optional<std::string_view> key, char* buffer,
                                  uint32_t size) const {
  // The Windows routine trims the asked section name for a value, but asks
  // for a key list by the name exactly as given.
  if (key) {
    const Section* section = FindSection(Trim(section_name));
    const Key* found = section ? FindKey(*section, Trim(*key)) : nullptr;
    if (found == nullptr) return CopyValue({}, {}, buffer, size);
    return CopyValue(Shape(found->value), Shown(found->value), buffer, size);
  }
  return GetKeyNames(section_name, std::numeric_limits<size_t>::max(), buffer, size);
}

uint32_t ParsedProfile::GetKeyNames(std::string_view section_name, size_t most_names, char* buffer,
                                    uint32_t size) const {
  const Section* section = FindSection(section_name);
  if (section == nullptr) return CopyEmptyList(buffer, size);
  return CopyList(*section, most_names, buffer, size);
}

// The list needs room for its closing NUL after the last name's own; when it
// has none it is cut two short of the buffer and closed by two NULs, so the
// caller can tell the cut name from a whole one.
uint32_t ParsedProfile::CopyList(const Section& section, size_t most_names, char* buffer,
                                 uint32_t size) const {
  size_t length = 0;
  size_t keys_read = 0;
  for (size_t names = 0; names < most_names; ++names) {
    const Key* key = KeyAt(section, keys_read++);
    while (key != nullptr && !key->listed) key = KeyAt(section, keys_read++);
    if (key == nullptr) break;
    // The Windows routine reads a list that begins with NUL, which an empty
    // first name gives, as no list at all.
    if (length == 0 && key->name.size == 0) break;
    length += key->name.size + 1;
    if (length + 2 > size) break;  // cut: the rest need not be read
  }
  if (length == 0 || size < 2) return CopyEmptyList(buffer, size);
  size_t count = length + 2 <= size ? length : size - 2;
  char* out = buffer;
  size_t room = count;
  for (size_t i = 0; room > 0 && i < section.keys.size(); ++i) {
    const Key& key = section.keys[i];
    if (!key.listed) continue;
    size_t part = std::min<size_t>(key.name.size, room);
    std::memcpy(out, Shown(key.name).data(), part);
    out += part;
    room -= part;
    if (room > 0) {
      *out++ = '\0';
      --room;
    }
  }
  buffer[count] = '\0';
  if (count < length) buffer[size - 1] = '\0';
  return static_cast<uint32_t>(count);
}

}  // namespace cgi
