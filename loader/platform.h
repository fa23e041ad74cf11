// The machine the install loader runs on, as one small interface.
//
// The class-library layer in afx/ is written against this interface only, so
// the loader's own code runs unchanged on a real Windows machine
// (platform_win32.cc) and on the simulated machine of the tests
// (simulated_machine.h). Paths and texts are 8-bit strings in the system's
// ANSI code page.
#ifndef LOADER_PLATFORM_H_
#define LOADER_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

/// An opaque window; 0 is "no window".
using Window = std::uintptr_t;
/// An opaque block of global memory; 0 is "no block".
using Memory = std::uintptr_t;

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

/// An open file. Every operation answers false on an error of the system;
/// the caller decides whether that is an exception.
class File {
 public:
  virtual ~File() = default;
  /// Length in bytes.
  virtual bool Length(std::uint64_t* length) = 0;
  /// Positions at byte `offset` from the start.
  virtual bool Seek(std::uint64_t offset) = 0;
  /// Reads up to `count` bytes; `*got` is how many arrived (0 at the end).
  virtual bool Read(void* buffer, std::size_t count, std::size_t* got) = 0;
  /// Writes up to `count` bytes; `*put` is how many were stored.
  virtual bool Write(const void* buffer, std::size_t count, std::size_t* put) = 0;
  /// Flushes and closes; the object is unusable afterwards.
  virtual bool Close() = 0;
};

/// What a dialog object answers to the events of its window. The dialog
/// layer (CDialog) implements it; the backends call it.
class DialogEvents {
 public:
  virtual ~DialogEvents() = default;
  /// The window exists (WM_CREATE); answer -1 to fail the creation.
  virtual int OnWindowCreate(Window window) = 0;
  /// The controls exist (WM_INITDIALOG); true lets the dialog manager set
  /// the focus.
  virtual bool OnWindowInit(Window window) = 0;
  /// A push button was pressed (or Enter/Escape for IDOK/IDCANCEL).
  virtual void OnWindowCommand(int id) = 0;
};

enum class OpenMode { kRead, kCreateWrite };

class Platform {
 public:
  virtual ~Platform() = default;

  // -- Process, environment, modules ------------------------------------
  /// The process environment as "NAME=value" entries, in its own order.
  virtual std::vector<std::string> Environment() = 0;
  /// The full path of the program file, however long.
  virtual std::string ModuleFileName() = 0;
  /// The Windows directory, however long; empty when it cannot be read.
  virtual std::string WindowsDirectory() = 0;
  /// Starts a program with `command_line` and show mode `show`; answers the
  /// system's result code (above 31 is success), which callers may ignore.
  virtual unsigned StartProgram(const std::string& command_line, int show) = 0;
  /// Upper-cases with the system's ANSI case mapping.
  virtual std::string AnsiUpper(const std::string& text) = 0;
  /// Whether `byte` starts a double-byte character in the ANSI code page.
  virtual bool IsLeadByte(unsigned char byte) = 0;
  /// Text of string resource `id`; empty when there is none.
  virtual std::string LoadString(unsigned id) = 0;

  // -- Disk services ----------------------------------------------------
  /// Drive number the system started from (1 = A:), or -1 when unknown.
  virtual int BootDrive() = 0;
  /// Free bytes on drive `drive` (1 = A:, 0 = current drive); false when the
  /// drive is refused.
  virtual bool FreeBytes(int drive, std::uint64_t* bytes) = 0;
  /// Changes the current directory (and drive, when the path names one).
  virtual bool ChangeDirectory(const std::string& path) = 0;
  /// Creates one directory; 0 or the C library's error number.
  virtual int MakeDirectory(const std::string& path) = 0;
  /// Current drive number (1 = A:).
  virtual int CurrentDrive() = 0;
  /// Asks for `drive` to become the current drive; check with CurrentDrive.
  virtual void SelectDrive(int drive) = 0;
  /// Opens a file; null when the system refuses.
  virtual std::unique_ptr<File> OpenFile(const std::string& path, OpenMode mode) = 0;

  // -- Global memory ----------------------------------------------------
  virtual Memory GlobalAllocate(std::size_t bytes, unsigned flags) = 0;
  /// The block's address, or null.
  virtual void* GlobalLockBlock(Memory block) = 0;
  virtual void GlobalUnlockBlock(Memory block) = 0;
  virtual void GlobalFreeBlock(Memory block) = 0;

  // -- Windows ----------------------------------------------------------
  /// Background and text colours (0x00BBGGRR) of every dialog from now on.
  virtual void SetDialogColors(std::uint32_t background, std::uint32_t text) = 0;
  /// Shows a modal message box; answers the button pressed.
  virtual int MessageBox(Window owner, const std::string& text, const std::string& caption,
                         unsigned style) = 0;
  /// Creates the modeless dialog of template `template_id`; 0 on failure.
  virtual Window CreateModelessDialog(int template_id, Window parent, DialogEvents* events) = 0;
  /// Runs the dialog of template `template_id` modally; answers the result
  /// given to EndModalDialog, or -1 when the dialog could not be created.
  virtual int RunModalDialog(int template_id, Window parent, DialogEvents* events) = 0;
  /// Ends the modal run of `dialog` with `result` once the handler returns.
  virtual void EndModalDialog(Window dialog, int result) = 0;
  virtual void DestroyWindow(Window window) = 0;
  /// The default processing of the message being handled (WM_CREATE).
  virtual long DefaultWindowProcedure(Window window) = 0;
  virtual Window DialogItem(Window dialog, int id) = 0;
  virtual std::string WindowText(Window window) = 0;
  virtual void SetWindowText(Window window, const std::string& text) = 0;
  virtual void SetFocus(Window window) = 0;
  virtual Rect WindowRect(Window window) = 0;
  /// SM_CXSCREEN and SM_CYSCREEN.
  virtual int ScreenWidth() = 0;
  virtual int ScreenHeight() = 0;
  virtual void MoveWindow(Window window, int x, int y, int width, int height, bool repaint) = 0;
};

/// The machine the program itself runs on; defined by the backend that the
/// program is built with.
std::unique_ptr<Platform> CreateHostPlatform();

}  // namespace platform

#endif  // LOADER_PLATFORM_H_
