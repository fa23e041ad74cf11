#include "install_loader_app.h"

#include <cstdint>

#include "load_path_dialog.h"
#include "loading_dialog.h"
#include "resource.h"

namespace {
constexpr const char* kNoDirectoryMessage = "No \\ , no : found in install.exe path";
}  // namespace

CString SourceDirectoryOf(const CString& path, bool* found) {
  *found = true;
  int backslash = path.ReverseFind('\\');
  if (backslash >= 0) return path.Left(backslash);
  // Keeping the drive makes the loader look for its files on the drive it
  // was started from, and tells the setup program that drive.
  int colon = path.Find(':');
  if (colon >= 0) return path.Left(colon + 1);
  *found = false;
  return CString();
}

BOOL InstallLoaderApp::InitInstance() {
  SetDialogBkColor(RGB(192, 192, 192), RGB(0, 0, 0));
  CString program = GetModuleFileName();
  AnsiUpper(program);
  bool found = false;
  SourceDirectory = SourceDirectoryOf(program, &found);
  if (!found) AfxMessageBox(kNoDirectoryMessage, MB_OK);

  LoadingDialog loading;
  loading.Create(IDD_LOADING);
  BOOL placed = loading.AutoPlace();
  loading.DestroyWindow();
  if (!placed) {
    LoadPathDialog load_path;
    load_path.DoModal();
  }
  return FALSE;
}

int CenterOnScreen(CWnd* window) {
  if (window->Default() == -1) return -1;
  RECT rect;
  window->GetWindowRect(&rect);
  int width = rect.right - rect.left;
  int height = rect.bottom - rect.top;
  // Window positions are 16-bit values: the difference is taken and halved in
  // 16 bits, truncating toward zero, so that a window wider than the screen
  // stays centred, partly off the left edge.
  auto x = static_cast<std::int16_t>(
      static_cast<std::int16_t>(GetSystemMetrics(SM_CXSCREEN) - width) / 2);
  auto y = static_cast<std::int16_t>(
      static_cast<std::int16_t>(GetSystemMetrics(SM_CYSCREEN) - height) / 2);
  window->MoveWindow(x, y, width, height, TRUE);
  return 0;
}
