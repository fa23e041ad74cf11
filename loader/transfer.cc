#include "transfer.h"

#include <algorithm>

#include "resource.h"

namespace {

// Allocates the largest block up to `*size` that the system grants, halving
// on each refusal; `*size` is the granted size, and 0 means none at all.
HGLOBAL AllocateCopyBuffer(UINT* size) {
  // The caller computes its passes from the size left here, so it must match the block granted.
  // Halving 1 gives 0, which ends the loop.
  for (; *size > 0; *size /= 2) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, *size);
    if (block) return block;
  }
  return 0;
}

// The passes of the copy: as many buffers as the length needs, each written
// with exactly the bytes that its read delivered.
std::int16_t CopyPasses(CFile& source, CFile& destination, void* buffer, UINT size,
                        std::uint64_t length) {
  try {
    source.SeekToBegin();
    for (std::uint64_t pass = 0; pass * size < length; ++pass) {
      UINT got = source.Read(buffer, size);
      destination.Write(buffer, got);
    }
  } catch (const CFileException&) {
    return 1;
  }
  return 0;
}

// Closing can still fail on pending data; an explicit close turns that into a result, which the
// destructor could not report.
std::int16_t CloseDestination(CFile& destination) {
  try {
    destination.Close();
  } catch (const CFileException&) {
    return 1;
  }
  return 0;
}

CString QuotedIfSpaced(const CString& path) {
  // Find gives -1 when there is no space; index 0 counts as found.
  if (path.Find(' ') < 0) return path;
  return CString("\"") + path + "\"";
}

}  // namespace

std::int16_t CopyOneFile(const CString& source_path, const CString& destination_path) {
  CFile source;
  if (!source.Open(source_path, CFile::modeRead)) return 1;
  CFile destination;
  if (!destination.Open(destination_path, CFile::modeCreate | CFile::modeWrite)) return 1;
  std::uint64_t length = 0;
  try {
    length = source.GetLength();
  } catch (const CFileException&) {
    return 1;
  }
  if (length < kSmallestCopiedFile) return 1;

  UINT size = static_cast<UINT>(std::min<std::uint64_t>(length, kLargestCopyBuffer));
  HGLOBAL block = AllocateCopyBuffer(&size);
  if (!block) return 1;
  void* buffer = GlobalLock(block);
  if (buffer == nullptr) {
    GlobalFree(block);
    CloseDestination(destination);
    return 1;
  }
  std::int16_t result = CopyPasses(source, destination, buffer, size, length);
  GlobalUnlock(block);
  GlobalFree(block);
  if (CloseDestination(destination) != 0) result = 1;
  return result;
}

std::int16_t TransferInstaller(CWnd* owner, const CString& source_directory,
                               const CString& target_directory, CString& setup_path) {
  setup_path = target_directory + kSetupTargetName;
  CString setup_source = source_directory + kSetupSourceName;
  std::int16_t setup_result = CopyOneFile(setup_source, setup_path);
  CopyOneFile(source_directory + kCompanionSourceName, target_directory + kCompanionTargetName);
  if (setup_result != 0) {
    ShowPathMessage(owner, IDS_COPY_ERROR, setup_source);
    return -1;
  }
  return 0;
}

void ShowPathMessage(CWnd* owner, UINT string_id, const CString& path) {
  CString text;
  AfxFormatString1(text, string_id, path);
  // With a null caption the box shows the application's title.
  owner->MessageBox(text, nullptr, MB_OK);
}

CString SetupCommandLine(const CString& setup_path, const CString& source_directory) {
  return QuotedIfSpaced(setup_path) + " /P " + QuotedIfSpaced(source_directory);
}
