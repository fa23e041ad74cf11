#include <limits>

#include "afx/afx.h"

// The result of the close is dropped because an exception leaving a destructor would end the
// program.
CFile::~CFile() {
  if (file_) file_->Close();
}

BOOL CFile::Open(const char* path, UINT flags) {
  if (file_) return FALSE;
  bool create = (flags & modeCreate) != 0 && (flags & modeWrite) != 0;
  file_ = AfxPlatform().OpenFile(
      path, create ? platform::OpenMode::kCreateWrite : platform::OpenMode::kRead);
  return file_ != nullptr;
}

std::uint64_t CFile::GetLength() {
  std::uint64_t length = 0;
  if (!file_ || !file_->Length(&length)) throw CFileException();
  return length;
}

void CFile::SeekToBegin() {
  if (!file_ || !file_->Seek(0)) throw CFileException();
}

UINT CFile::Read(void* buffer, UINT count) {
  std::size_t got = 0;
  if (!file_ || !file_->Read(buffer, count, &got)) throw CFileException();
  return static_cast<UINT>(got);
}

void CFile::Write(const void* buffer, UINT count) {
  if (count == 0) return;
  std::size_t put = 0;
  if (!file_ || !file_->Write(buffer, count, &put)) throw CFileException();
  if (put < count) throw CFileException(CFileException::diskFull);
}

void CFile::Close() {
  if (!file_) return;
  // Taking the handle out first leaves this object closed even when the close fails, so the
  // destructor does not try again.
  std::unique_ptr<platform::File> file = std::move(file_);
  if (!file->Close()) throw CFileException();
}
