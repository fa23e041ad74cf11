// A small class library in the shape of the classic Windows application
// framework: an application object, windows and dialogs, counted strings,
// files that raise file exceptions, global memory and the disk services.
// It holds only what the install loader needs, and every operation goes to
// the machine through the platform interface set by AfxWinMain.
//
// The message map of this library is the set of virtual handlers of CWnd
// and CDialog: a class "puts WM_CREATE in its message map" by overriding
// OnCreate.
#ifndef LOADER_AFX_AFX_H_
#define LOADER_AFX_AFX_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform.h"

using BOOL = int;
using UINT = unsigned;
using DWORD = std::uint32_t;
using COLORREF = std::uint32_t;
using HGLOBAL = platform::Memory;
using HWND = platform::Window;
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_ICONEXCLAMATION = 0x0030;
constexpr UINT MB_ICONMASK = 0x00F0;
constexpr UINT SW_SHOW = 5;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
/// String resource that names the application when CWinApp gets no name.
constexpr UINT AFX_IDS_APP_TITLE = 57344;

constexpr COLORREF RGB(unsigned r, unsigned g, unsigned b) {
  return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}

using RECT = platform::Rect;

/// The machine every call of this library goes to. AfxWinMain sets it; tests
/// set it to a simulated machine.
void AfxSetPlatform(platform::Platform* machine);
platform::Platform& AfxPlatform();

// ---------------------------------------------------------------------------
/// A counted, growable string of 8-bit characters.
class CString {
 public:
  CString() = default;
  CString(const char* text) : text_(text ? text : "") {}
  CString(std::string text) : text_(std::move(text)) {}

  int GetLength() const { return static_cast<int>(text_.size()); }
  BOOL IsEmpty() const { return text_.empty(); }
  /// The character at `index`, which must be below GetLength().
  char operator[](int index) const { return text_[index]; }
  operator const char*() const { return text_.c_str(); }
  const std::string& str() const { return text_; }

  /// The first `count` characters (all of them when there are fewer).
  CString Left(int count) const;
  /// Index of the first `ch`, or -1.
  int Find(char ch) const;
  /// Index of the last `ch`, stepping by characters so that the trail byte
  /// of a double-byte character is never taken for `ch`; -1 when absent.
  int ReverseFind(char ch) const;
  /// Replaces the text with string resource `id`; FALSE when there is none.
  BOOL LoadString(UINT id);

  CString& operator=(const char* text);
  CString& operator+=(const CString& more);
  friend CString operator+(const CString& a, const CString& b);
  friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
};

// ---------------------------------------------------------------------------
/// The error a CFile raises when the system refuses a read, write, seek,
/// length query or close.
class CFileException {
 public:
  enum Cause { none, generic, diskFull };
  explicit CFileException(Cause cause = generic) : m_cause(cause) {}
  Cause m_cause;
};

/// A file on disk. Open answers FALSE on failure; the other operations raise
/// CFileException. A file still open at destruction is closed, and errors of
/// that close are swallowed.
class CFile {
 public:
  enum OpenFlags : UINT { modeRead = 0x0000, modeWrite = 0x0001, modeCreate = 0x1000 };
  CFile() = default;
  ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  /// modeRead opens an existing file for reading; modeCreate | modeWrite
  /// creates the file or truncates an existing one, for writing.
  BOOL Open(const char* path, UINT flags);
  std::uint64_t GetLength();
  void SeekToBegin();
  /// Reads up to `count` bytes; answers how many arrived.
  UINT Read(void* buffer, UINT count);
  /// Writes all `count` bytes; a short write raises diskFull.
  void Write(const void* buffer, UINT count);
  void Close();

 private:
  std::unique_ptr<platform::File> file_;
};

// ---------------------------------------------------------------------------
class CDataExchange;

/// A window of the platform, or a C++ object waiting for one.
class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  /// The object for `window`: the dialog that owns it, or a temporary
  /// object kept until the window is destroyed.
  static CWnd* FromHandle(HWND window);

  HWND m_hWnd = 0;

  virtual BOOL DestroyWindow();
  CWnd* GetDlgItem(int id) const;
  void SetFocus();
  void GetWindowRect(RECT* rect) const;
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
  CString GetWindowText() const;
  void SetWindowText(const char* text);
  /// A modal box owned by this window; a null caption gives the
  /// application title.
  int MessageBox(const char* text, const char* caption = nullptr, UINT type = MB_OK);
  /// Moves data between the controls and the members: TRUE reads the
  /// controls. Answers TRUE (nothing here validates).
  BOOL UpdateData(BOOL save_and_validate = TRUE);
  /// The platform's default processing of the message being handled.
  long Default();

 protected:
  /// WM_CREATE; answer -1 to fail the creation.
  virtual int OnCreate();
  virtual void DoDataExchange(CDataExchange* dx);
  void Attach(HWND window);
  void Detach();
};

class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL save) : m_pDlgWnd(dialog), m_bSaveAndValidate(save) {}
  CWnd* m_pDlgWnd;
  BOOL m_bSaveAndValidate;
};

/// Exchanges the text of control `id` with `value`.
void DDX_Text(CDataExchange* dx, int id, CString& value);

/// A dialog made from a dialog template of the resources.
class CDialog : public CWnd, private platform::DialogEvents {
 public:
  explicit CDialog(UINT template_id, CWnd* parent = nullptr);
  ~CDialog() override;

  /// Creates the dialog modeless; FALSE when the window was not made.
  BOOL Create(UINT template_id, CWnd* parent = nullptr);
  /// Runs the dialog modally; the value given to EndDialog, or -1.
  int DoModal();
  void EndDialog(int result);

 protected:
  /// Puts the members into the controls; answers TRUE so that the dialog
  /// manager focuses the first tab stop.
  virtual BOOL OnInitDialog();
  /// IDOK: reads the controls and ends the dialog with IDOK.
  virtual void OnOK();
  /// IDCANCEL: ends the dialog with IDCANCEL.
  virtual void OnCancel();

 private:
  int OnWindowCreate(HWND window) override;
  bool OnWindowInit(HWND window) override;
  void OnWindowCommand(int id) override;

  UINT template_id_;
  CWnd* parent_;
};

// ---------------------------------------------------------------------------
/// The application object. Exactly one exists while the program runs; its
/// construction makes it the current application of AfxGetApp.
class CWinApp {
 public:
  /// A null name takes the title from string AFX_IDS_APP_TITLE at start-up.
  explicit CWinApp(const char* app_name = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  /// Start-up; FALSE ends the program without a message loop.
  virtual BOOL InitInstance();
  virtual int ExitInstance();

  /// Colours of every dialog and message box of the program.
  void SetDialogBkColor(COLORREF background = RGB(192, 192, 192), COLORREF text = RGB(0, 0, 0));

  CString m_pszAppName;
};

CWinApp* AfxGetApp();
/// Runs the current application on `machine`: title, InitInstance,
/// ExitInstance. The loader has no message loop, so a TRUE start-up ends
/// the same way. Answers ExitInstance's code.
int AfxWinMain(platform::Platform& machine);
/// A message box owned by no window, captioned with the application title;
/// without an icon in `type` it shows the exclamation icon.
int AfxMessageBox(const char* text, UINT type = MB_OK);
/// `out` = string `id` with every "%1" replaced by `insert`.
void AfxFormatString1(CString& out, UINT id, const char* insert);

// ---------------------------------------------------------------------------
// Kernel and user services.

HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
void* GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);

/// The program file's full path, however long it is.
CString GetModuleFileName();
/// Copies the Windows directory into `buffer` (room for `size` characters,
/// the terminating zero included) and answers its length; when it does not
/// fit, nothing is copied and the answer is the room it needs; 0 on error.
UINT GetWindowsDirectory(char* buffer, UINT size);
/// Upper-cases `text` in place with the ANSI case mapping.
void AnsiUpper(CString& text);
UINT WinExec(const char* command_line, UINT show);
int GetSystemMetrics(int index);

// ---------------------------------------------------------------------------
// Disk services of the operating system, as the C library offers them.
// Drive numbers: 1 = A:, 2 = B:, ...; 0 is the current drive.

/// The boot drive's number, or -1 when the system does not say.
int DosBootDrive();
/// Free bytes on `drive`; false when the drive is refused.
bool DosDiskFree(int drive, std::uint64_t* bytes);
/// 0 when the current directory is now `path`, -1 when it could not be.
int DosChangeDirectory(const char* path);
/// 0 when `path` was created, else the C library's error number.
int DosMakeDirectory(const char* path);
int DosCurrentDrive();
void DosSelectDrive(int drive);

#endif  // LOADER_AFX_AFX_H_
