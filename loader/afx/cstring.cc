#include "afx/afx.h"

CString CString::Left(int count) const {
  // A negative count cast to size_t would become huge and return the whole text.
  if (count < 0) count = 0;
  return CString(text_.substr(0, static_cast<std::size_t>(count)));
}

int CString::Find(char ch) const {
  std::size_t at = text_.find(ch);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char ch) const {
  platform::Platform& machine = AfxPlatform();
  int found = -1;
  // The scan runs forward because only the bytes before it tell whether a byte is a trail byte.
  for (std::size_t i = 0; i < text_.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(text_[i]);
    if (text_[i] == ch) {
      found = static_cast<int>(i);
    } else if (machine.IsLeadByte(byte) && i + 1 < text_.size()) {
      ++i;  // the trail byte belongs to this character
    }
  }
  return found;
}

BOOL CString::LoadString(UINT id) {
  std::string text = AfxPlatform().LoadString(id);
  // An empty resource counts as missing, and the old text stays.
  if (text.empty()) return FALSE;
  text_ = std::move(text);
  return TRUE;
}

CString& CString::operator=(const char* text) {
  text_ = text ? text : "";
  return *this;
}

CString& CString::operator+=(const CString& more) {
  text_ += more.text_;
  return *this;
}

CString operator+(const CString& a, const CString& b) { return CString(a.text_ + b.text_); }
