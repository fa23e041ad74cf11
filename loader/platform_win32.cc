// The loader's machine on Windows: the Win32 API and the C runtime.
#include <direct.h>
#include <windows.h>
// The interface's own names, not the character-set macros of windows.h.
#undef LoadString
#undef MessageBox
#undef SetWindowText

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform.h"

namespace platform {
namespace {

HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

// "C:", "C:\" or "C:/".
bool NamesADriveOrItsRoot(const std::string& path) {
  if (path.size() < 2 || path.size() > 3 || path[1] != ':') return false;
  if (path.size() == 3 && path[2] != '\\' && path[2] != '/') return false;
  return (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
}

class Win32File : public File {
 public:
  explicit Win32File(HANDLE handle) : handle_(handle) {}
  ~Win32File() override { Close(); }

  bool Length(std::uint64_t* length) override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_, &size)) return false;
    *length = static_cast<std::uint64_t>(size.QuadPart);
    return true;
  }
  bool Seek(std::uint64_t offset) override {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN) != 0;
  }
  bool Read(void* buffer, std::size_t count, std::size_t* got) override {
    DWORD read = 0;
    BOOL ok = ReadFile(handle_, buffer, static_cast<DWORD>(count), &read, nullptr);
    *got = read;
    return ok != 0;
  }
  bool Write(const void* buffer, std::size_t count, std::size_t* put) override {
    DWORD written = 0;
    BOOL ok = WriteFile(handle_, buffer, static_cast<DWORD>(count), &written, nullptr);
    *put = written;
    return ok != 0;
  }
  bool Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return true;
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

// -- Dialog windows -----------------------------------------------------------
// The dialog manager gives a dialog procedure no WM_CREATE, so the window is
// subclassed as it is made (a CBT hook sees it first) and its WM_CREATE goes
// to the dialog object, which may let the original procedure run first.

struct Subclass {
  WNDPROC original;
  DialogEvents* events;
};

struct CurrentMessage {
  HWND window = nullptr;
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
};

std::map<HWND, Subclass>& Subclasses() {
  static std::map<HWND, Subclass> subclasses;
  return subclasses;
}

bool watching_creation = false;
DialogEvents* creating_events = nullptr;
CurrentMessage current_message;
HBRUSH dialog_brush = nullptr;
COLORREF dialog_text_color = 0;

// The colours of SetDialogColors, for a dialog or a message box and their
// static texts and buttons; null when the system's colours stay.
HBRUSH PaintDialogColors(UINT message, WPARAM wparam) {
  if (dialog_brush == nullptr) return nullptr;
  if (message != WM_CTLCOLORDLG && message != WM_CTLCOLORSTATIC && message != WM_CTLCOLORBTN) {
    return nullptr;
  }
  SetTextColor(reinterpret_cast<HDC>(wparam), dialog_text_color);
  SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
  return dialog_brush;
}

LRESULT CALLBACK SubclassProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto it = Subclasses().find(window);
  if (it == Subclasses().end()) return DefWindowProcA(window, message, wparam, lparam);
  Subclass subclass = it->second;
  if (message == WM_CREATE && subclass.events != nullptr) {
    CurrentMessage outer = current_message;
    current_message = {window, message, wparam, lparam};
    int answer = subclass.events->OnWindowCreate(Window(window));
    current_message = outer;
    return answer == -1 ? -1 : 0;
  }
  if (HBRUSH brush = PaintDialogColors(message, wparam)) {
    return reinterpret_cast<LRESULT>(brush);
  }
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(subclass.original));
    Subclasses().erase(window);
  }
  return CallWindowProcA(subclass.original, window, message, wparam, lparam);
}

LRESULT CALLBACK WatchCreation(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_CREATEWND && watching_creation) {
    // The first window made is the dialog itself; its controls follow.
    HWND window = reinterpret_cast<HWND>(wparam);
    auto original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProcedure)));
    Subclasses()[window] = {original, creating_events};
    watching_creation = false;
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(window, DWLP_USER, lparam);
    auto* events = reinterpret_cast<DialogEvents*>(lparam);
    return events->OnWindowInit(Window(window)) ? TRUE : FALSE;
  }
  auto* events = reinterpret_cast<DialogEvents*>(GetWindowLongPtrA(window, DWLP_USER));
  switch (message) {
    case WM_COMMAND: {
      int id = LOWORD(wparam);
      if (events && HIWORD(wparam) == BN_CLICKED && (id == IDOK || id == IDCANCEL)) {
        events->OnWindowCommand(id);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// Watches the thread's window creations while one dialog or message box is
// being made; `events` is null for a message box, which only takes colours.
class CreationWatch {
 public:
  explicit CreationWatch(DialogEvents* events) {
    watching_creation = true;
    creating_events = events;
    hook_ = SetWindowsHookExA(WH_CBT, WatchCreation, nullptr, GetCurrentThreadId());
  }
  ~CreationWatch() {
    if (hook_) UnhookWindowsHookEx(hook_);
    watching_creation = false;
    creating_events = nullptr;
  }

 private:
  HHOOK hook_;
};

class Win32Platform : public Platform {
 public:
  std::vector<std::string> Environment() override {
    std::vector<std::string> entries;
    char* block = GetEnvironmentStringsA();
    if (block == nullptr) return entries;
    for (const char* entry = block; *entry; entry += strlen(entry) + 1) {
      entries.emplace_back(entry);
    }
    FreeEnvironmentStringsA(block);
    return entries;
  }

  std::string ModuleFileName() override {
    // Long module paths are legal; grow until the name is not cut short.
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
      DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) return "";
      if (length < buffer.size()) return std::string(buffer.data(), length);
      buffer.resize(buffer.size() * 2);
    }
  }

  std::string WindowsDirectory() override {
    UINT needed = GetWindowsDirectoryA(nullptr, 0);
    if (needed == 0) return "";
    std::vector<char> buffer(needed + 1);
    UINT length = GetWindowsDirectoryA(buffer.data(), needed + 1);
    if (length == 0 || length > needed) return "";
    return std::string(buffer.data(), length);
  }

  unsigned StartProgram(const std::string& command_line, int show) override {
    return WinExec(command_line.c_str(), static_cast<UINT>(show));
  }

  std::string AnsiUpper(const std::string& text) override {
    std::string upper = text;
    if (!upper.empty()) {
      CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
    }
    return upper;
  }

  bool IsLeadByte(unsigned char byte) override { return IsDBCSLeadByte(byte) != 0; }

  std::string LoadString(unsigned id) override {
    char buffer[1024];
    int length = LoadStringA(Instance(), id, buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, length) : std::string();
  }

  int BootDrive() override {
    // The system drive is where Windows itself started from.
    char directory[MAX_PATH];
    UINT length = GetSystemDirectoryA(directory, MAX_PATH);
    if (length < 2 || length >= MAX_PATH || directory[1] != ':') return -1;
    char letter = directory[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
    if (letter < 'A' || letter > 'Z') return -1;
    return letter - 'A' + 1;
  }

  bool FreeBytes(int drive, std::uint64_t* bytes) override {
    if (drive < 0 || drive > 26) return false;
    char root[] = "?:\\";
    root[0] = static_cast<char>('A' + drive - 1);
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExA(drive == 0 ? nullptr : root, &available, nullptr, nullptr)) {
      return false;
    }
    *bytes = available.QuadPart;
    return true;
  }

  // DOS changed only the directory of the drive the path names; the C
  // runtime's _chdir also makes that drive current. Going back with
  // _chdrive would land in the root of the starting drive whenever the
  // environment holds no "=C:" entry for it (a program started from
  // Explorer has none), so the starting directory itself is gone back to.
  // The probed drive keeps its new directory.
  bool ChangeDirectory(const std::string& path) override {
    char* starting = _getcwd(nullptr, 0);
    const int starting_drive = _getdrive();
    const bool changed = _chdir(path.c_str()) == 0;
    if (changed && starting != nullptr && _getdrive() != starting_drive) {
      _chdir(starting);
    }
    std::free(starting);
    return changed;
  }

  // DOS cannot create a bare drive or a drive's root and answers "not
  // found", which the load path dialog relies on; Windows answers that it
  // exists already (or that access is denied).
  int MakeDirectory(const std::string& path) override {
    if (NamesADriveOrItsRoot(path)) return ENOENT;
    return _mkdir(path.c_str()) == 0 ? 0 : errno;
  }

  int CurrentDrive() override { return _getdrive(); }

  void SelectDrive(int drive) override { _chdrive(drive); }

  std::unique_ptr<File> OpenFile(const std::string& path, OpenMode mode) override {
    bool read = mode == OpenMode::kRead;
    HANDLE handle =
        CreateFileA(path.c_str(), read ? GENERIC_READ : GENERIC_WRITE, read ? FILE_SHARE_READ : 0,
                    nullptr, read ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32File>(handle);
  }

  Memory GlobalAllocate(std::size_t bytes, unsigned flags) override {
    return reinterpret_cast<Memory>(::GlobalAlloc(flags, bytes));
  }
  void* GlobalLockBlock(Memory block) override {
    return ::GlobalLock(reinterpret_cast<HGLOBAL>(block));
  }
  void GlobalUnlockBlock(Memory block) override {
    ::GlobalUnlock(reinterpret_cast<HGLOBAL>(block));
  }
  void GlobalFreeBlock(Memory block) override { ::GlobalFree(reinterpret_cast<HGLOBAL>(block)); }

  void SetDialogColors(std::uint32_t background, std::uint32_t text) override {
    if (dialog_brush) DeleteObject(dialog_brush);
    dialog_brush = CreateSolidBrush(background);
    dialog_text_color = text;
  }

  int MessageBox(Window owner, const std::string& text, const std::string& caption,
                 unsigned style) override {
    CreationWatch watch(nullptr);
    return MessageBoxA(reinterpret_cast<HWND>(owner), text.c_str(), caption.c_str(), style);
  }

  Window CreateModelessDialog(int template_id, Window parent, DialogEvents* events) override {
    HWND window;
    {
      CreationWatch watch(events);
      window = CreateDialogParamA(Instance(), MAKEINTRESOURCEA(template_id),
                                  reinterpret_cast<HWND>(parent), DialogProcedure,
                                  reinterpret_cast<LPARAM>(events));
    }
    // No message loop runs while the loader works, so draw the dialog now.
    if (window) RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    return reinterpret_cast<Window>(window);
  }

  int RunModalDialog(int template_id, Window parent, DialogEvents* events) override {
    CreationWatch watch(events);
    INT_PTR result =
        DialogBoxParamA(Instance(), MAKEINTRESOURCEA(template_id), reinterpret_cast<HWND>(parent),
                        DialogProcedure, reinterpret_cast<LPARAM>(events));
    return static_cast<int>(result);
  }

  void EndModalDialog(Window dialog, int result) override {
    EndDialog(reinterpret_cast<HWND>(dialog), result);
  }

  void DestroyWindow(Window window) override { ::DestroyWindow(reinterpret_cast<HWND>(window)); }

  long DefaultWindowProcedure(Window window) override {
    auto it = Subclasses().find(reinterpret_cast<HWND>(window));
    if (it == Subclasses().end() || current_message.window != reinterpret_cast<HWND>(window)) {
      return 0;
    }
    return static_cast<long>(CallWindowProcA(it->second.original, current_message.window,
                                             current_message.message, current_message.wparam,
                                             current_message.lparam));
  }

  Window DialogItem(Window dialog, int id) override {
    return reinterpret_cast<Window>(GetDlgItem(reinterpret_cast<HWND>(dialog), id));
  }

  std::string WindowText(Window window) override {
    HWND handle = reinterpret_cast<HWND>(window);
    int length = GetWindowTextLengthA(handle);
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    int got = GetWindowTextA(handle, buffer.data(), length + 1);
    return std::string(buffer.data(), got > 0 ? got : 0);
  }

  void SetWindowText(Window window, const std::string& text) override {
    SetWindowTextA(reinterpret_cast<HWND>(window), text.c_str());
  }

  void SetFocus(Window window) override { ::SetFocus(reinterpret_cast<HWND>(window)); }

  Rect WindowRect(Window window) override {
    RECT rect = {};
    GetWindowRect(reinterpret_cast<HWND>(window), &rect);
    return {rect.left, rect.top, rect.right, rect.bottom};
  }

  int ScreenWidth() override { return GetSystemMetrics(SM_CXSCREEN); }
  int ScreenHeight() override { return GetSystemMetrics(SM_CYSCREEN); }

  void MoveWindow(Window window, int x, int y, int width, int height, bool repaint) override {
    ::MoveWindow(reinterpret_cast<HWND>(window), x, y, width, height, repaint ? TRUE : FALSE);
  }
};

}  // namespace

std::unique_ptr<Platform> CreateHostPlatform() { return std::make_unique<Win32Platform>(); }

}  // namespace platform
