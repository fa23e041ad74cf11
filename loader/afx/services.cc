// The kernel, user and disk services, each a thin call to the machine.
#include <cstring>

#include "afx/afx.h"

HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes) {
  return AfxPlatform().GlobalAllocate(bytes, flags);
}

void* GlobalLock(HGLOBAL block) { return block ? AfxPlatform().GlobalLockBlock(block) : nullptr; }

BOOL GlobalUnlock(HGLOBAL block) {
  if (block) AfxPlatform().GlobalUnlockBlock(block);
  // The platform call reports nothing back, so the answer is FALSE whether or not a block was
  // unlocked.
  return FALSE;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  if (block) AfxPlatform().GlobalFreeBlock(block);
  return 0;
}

CString GetModuleFileName() { return CString(AfxPlatform().ModuleFileName()); }

UINT GetWindowsDirectory(char* buffer, UINT size) {
  std::string directory = AfxPlatform().WindowsDirectory();
  if (directory.empty()) return 0;
  // The extra 1 is the terminating zero. "C:\WINDOWS" has 10 characters: a size of 11 copies it
  // and answers 10, while a size of 10 leaves the buffer untouched and answers 11. An answer at or
  // above the size therefore means that nothing was copied.
  if (directory.size() + 1 > size) {
    return static_cast<UINT>(directory.size() + 1);
  }
  std::memcpy(buffer, directory.c_str(), directory.size() + 1);
  return static_cast<UINT>(directory.size());
}

void AnsiUpper(CString& text) { text = CString(AfxPlatform().AnsiUpper(text.str())); }

UINT WinExec(const char* command_line, UINT show) {
  return AfxPlatform().StartProgram(command_line, static_cast<int>(show));
}

int GetSystemMetrics(int index) {
  if (index == SM_CXSCREEN) return AfxPlatform().ScreenWidth();
  if (index == SM_CYSCREEN) return AfxPlatform().ScreenHeight();
  return 0;
}

int DosBootDrive() { return AfxPlatform().BootDrive(); }

bool DosDiskFree(int drive, std::uint64_t* bytes) { return AfxPlatform().FreeBytes(drive, bytes); }

int DosChangeDirectory(const char* path) { return AfxPlatform().ChangeDirectory(path) ? 0 : -1; }

int DosMakeDirectory(const char* path) { return AfxPlatform().MakeDirectory(path); }

int DosCurrentDrive() { return AfxPlatform().CurrentDrive(); }

void DosSelectDrive(int drive) { AfxPlatform().SelectDrive(drive); }
