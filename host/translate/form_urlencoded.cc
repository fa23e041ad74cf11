#include "host/translate/form_urlencoded.h"

namespace host {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string DecodeUrlComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
               HexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

UrlEncodedDecoder::UrlEncodedDecoder(Limits limits) : limits_(limits) { field_.urlEncoded = true; }

bool UrlEncodedDecoder::Feed(std::string_view bytes) {
  for (char c : bytes) {
    if (Stopped()) return false;
    Take(c);
    // Moved on after Take, so inside it `fed_` is the offset of `c`: in "a=1&" the "=" at 1 puts
    // the raw value at 2, and the "&" at 3 gives it length 1.
    ++fed_;
  }
  return !Stopped();
}

void UrlEncodedDecoder::Finish() {
  if (!Stopped()) EndPair();
}

void UrlEncodedDecoder::Take(char c) {
  if (inEscape_) {
    if (HexDigitValue(c) >= 0) {
      if (!escapeHigh_) {
        escapeHigh_ = c;
        return;
      }
      const char byte = static_cast<char>(HexDigitValue(*escapeHigh_) * 16 + HexDigitValue(c));
      inEscape_ = false;
      escapeHigh_.reset();
      Emit(byte);
      return;
    }
    // The escape is broken, and `c` is then read afresh below: in "%4=" the "%4" joins the name
    // and the "=" still splits.
    FlushEscape();
  }
  if (c == '&') {
    EndPair();
    pairStart_ = fed_ + 1;
  } else if (c == '=' && !inValue_) {
    inValue_ = true;
    field_.rawOffset = fed_ + 1;
  } else if (c == '%') {
    inEscape_ = true;
  } else {
    Emit(c == '+' ? ' ' : c);
  }
}

// Bytes go to the name until the first "=", then to the value.
void UrlEncodedDecoder::Emit(char c) {
  if (!inValue_) {
    if (field_.name.size() <= limits_.maxKeptName) field_.name += c;
    return;
  }
  // Counts decoded bytes, and goes on counting after the value is dropped.
  if (++field_.valueLength > limits_.maxKeptValue && !field_.leftInBody) {
    field_.leftInBody = true;
    // Swapping frees the buffer, which clear() may keep.
    std::string().swap(field_.value);
  }
  if (!field_.leftInBody) field_.value += c;
}

// A "%" without its two hex digits stands for itself.
void UrlEncodedDecoder::FlushEscape() {
  if (!inEscape_) return;
  inEscape_ = false;
  Emit('%');
  if (escapeHigh_) Emit(*escapeHigh_);
  escapeHigh_.reset();
}

void UrlEncodedDecoder::EndPair() {
  FlushEscape();
  // No bytes since the last "&" means an empty piece, which adds no field.
  if (fed_ > pairStart_) {
    if (inValue_) {
      field_.rawLength = fed_ - field_.rawOffset;
    } else {
      field_.rawOffset = fed_;
    }
    fields_.push_back(std::move(field_));
  }
  field_ = FormField();
  field_.urlEncoded = true;
  inValue_ = false;
}

std::vector<FormField> DecodeUrlEncodedForm(std::string_view body, std::size_t maxFields) {
  UrlEncodedDecoder decoder({maxFields});
  decoder.Feed(body);
  decoder.Finish();
  return std::move(decoder.Fields());
}

}  // namespace host
