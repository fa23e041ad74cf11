#include "host/translate/form_header_params.h"

#include "host/translate/http_exchange.h"

namespace host {

namespace {

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t'; }

// Reads a quoted string starting just after its opening quote; `pos` ends
// after the closing quote.
std::optional<std::string> ReadQuoted(std::string_view text, std::size_t& pos) {
  std::string out;
  while (pos < text.size()) {
    char c = text[pos++];
    if (c == '"') return out;
    // The backslash is dropped and the next character taken as it is, so an escaped quote does not
    // end the string.
    if (c == '\\' && pos < text.size()) c = text[pos++];
    out += c;
  }
  return std::nullopt;
}

// Reads one "name=value" starting at `pos` (just after a ";").
std::optional<std::pair<std::string, std::string>> ReadParam(std::string_view text,
                                                             std::size_t& pos) {
  std::size_t equals = text.find('=', pos);
  std::size_t semicolon = text.find(';', pos);
  if (equals == std::string_view::npos || equals > semicolon) {
    return std::nullopt;
  }
  std::string name(TrimWhiteSpace(text.substr(pos, equals - pos)));
  pos = equals + 1;
  while (pos < text.size() && IsWhiteSpace(text[pos])) ++pos;
  if (pos < text.size() && text[pos] == '"') {
    ++pos;
    std::optional<std::string> value = ReadQuoted(text, pos);
    if (!value) return std::nullopt;
    while (pos < text.size() && IsWhiteSpace(text[pos])) ++pos;
    if (pos < text.size() && text[pos] != ';') return std::nullopt;
    return std::make_pair(std::move(name), std::move(*value));
  }
  std::size_t end = text.find(';', pos);
  if (end == std::string_view::npos) end = text.size();
  std::string value(TrimWhiteSpace(text.substr(pos, end - pos)));
  pos = end;
  return std::make_pair(std::move(name), std::move(value));
}

}  // namespace

std::string_view TrimWhiteSpace(std::string_view text) {
  while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::string> HeaderParams::Find(std::string_view name) const {
  for (const auto& [key, value] : params) {
    // Parameters are kept in order with duplicates, so the first of two equal names wins.
    if (EqualsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<HeaderParams> ParseHeaderParams(std::string_view text) {
  HeaderParams result;
  // Without a ";" this is npos: the whole text becomes the value and the loop never runs.
  std::size_t pos = text.find(';');
  result.value = TrimWhiteSpace(text.substr(0, pos));
  while (pos < text.size()) {
    ++pos;                                                // past the ";"
    // Only a last ";" is forgiven: "x;;b=1" still fails in ReadParam.
    if (TrimWhiteSpace(text.substr(pos)).empty()) break;  // trailing ";"
    auto param = ReadParam(text, pos);
    if (!param) return std::nullopt;
    result.params.push_back(std::move(*param));
  }
  return result;
}

}  // namespace host
