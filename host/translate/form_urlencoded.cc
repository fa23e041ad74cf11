#include "host/translate/form_urlencoded.h"

namespace host {

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

FormField DecodePair(std::string_view body, std::size_t begin,
                     std::size_t end) {
  std::string_view pair = body.substr(begin, end - begin);
  std::size_t equals = pair.find('=');
  FormField field;
  field.name = DecodeUrlComponent(pair.substr(0, equals));
  if (equals == std::string_view::npos) {
    field.rawOffset = end;
    return field;
  }
  field.value = DecodeUrlComponent(pair.substr(equals + 1));
  field.rawOffset = begin + equals + 1;
  field.rawLength = pair.size() - equals - 1;
  return field;
}

}  // namespace

std::string DecodeUrlComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() &&
               HexDigitValue(text[i + 1]) >= 0 &&
               HexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 +
                               HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<FormField> DecodeUrlEncodedForm(std::string_view body,
                                            std::size_t maxFields) {
  std::vector<FormField> fields;
  std::size_t begin = 0;
  while (begin <= body.size() && fields.size() <= maxFields) {
    std::size_t end = body.find('&', begin);
    if (end == std::string_view::npos) end = body.size();
    if (end > begin) fields.push_back(DecodePair(body, begin, end));
    begin = end + 1;
  }
  return fields;
}

}  // namespace host
