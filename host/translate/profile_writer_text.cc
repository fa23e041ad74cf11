#include "host/translate/profile_writer_text.h"

namespace host {

namespace {

// The unsigned parameter keeps bytes from 0x80 up, such as 0xE9, out of the first range; as
// negative chars they would count as control characters.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }
bool IsWhiteSpace(char c) { return c == ' ' || c == '\t'; }

bool HasEdgeWhiteSpace(std::string_view text) {
  return !text.empty() && (IsWhiteSpace(text.front()) || IsWhiteSpace(text.back()));
}

// Two characters are the minimum because a lone quote mark would otherwise match itself as both
// ends.
bool HasOuterQuotes(std::string_view text) {
  return text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
         text.back() == text.front();
}

}  // namespace

std::optional<std::string> ProfileKeyProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  for (unsigned char c : name) {
    if (IsControl(c)) return "the name holds a control character";
    if (c == '=') return "the name holds \"=\"";
    if (c == '[' || c == ']') return "the name holds a square bracket";
  }
  if (HasEdgeWhiteSpace(name)) return "the name begins or ends with white space";
  if (name.front() == ';' || name.front() == '#') {
    return "the name begins with a comment character";
  }
  return std::nullopt;
}

std::optional<std::string> ProfileValueText(std::string_view value) {
  if (value.size() > kMaxProfileValue) return std::nullopt;
  for (unsigned char c : value) {
    if (IsControl(c) && c != '\t') return std::nullopt;
  }
  // An outer pair in the value needs a second one around it, because the reader removes one pair:
  // 'x' is written as "'x'".
  if (HasEdgeWhiteSpace(value) || HasOuterQuotes(value)) {
    // The reader drops the last character it copies of a quoted text, so a
    // quoted text the buffer cuts loses one more than the cut.
    if (value.size() > kMaxProfileValue - 1) return std::nullopt;
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted.append(1, '"').append(value).append(1, '"');
    return quoted;
  }
  return std::string(value);
}

bool IsLiteralFormValue(std::string_view value) {
  if (value.size() > kMaxLiteralValue) return false;
  for (unsigned char c : value) {
    if (IsControl(c)) return false;
  }
  return !HasEdgeWhiteSpace(value) && !HasOuterQuotes(value);
}

std::string FoldKeyCase(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

}  // namespace host
