// The loader's application object: finds the directory it was started from
// and runs the placement, first automatic and then by the user's path.
#ifndef LOADER_INSTALL_LOADER_APP_H_
#define LOADER_INSTALL_LOADER_APP_H_

#include "afx/afx.h"

class InstallLoaderApp : public CWinApp {
 public:
  /// Unnamed: the title comes from the string table.
  InstallLoaderApp() = default;

  /// Grey dialogs, SourceDirectory, the automatic placement and, when it
  /// fails, the load path dialog. Always FALSE: the loader has nothing to do
  /// once the setup program runs or the user gives up.
  BOOL InitInstance() override;

  /// The program file's directory, upper-case, without a trailing
  /// backslash; written once by InitInstance, read by the dialogs.
  CString SourceDirectory;
};

/// The directory part of the upper-cased program path `path`: everything
/// before its last backslash; for a path with a colon but no backslash, the
/// drive up to and including the colon. `*found` is false (and the answer
/// empty) when the path holds neither.
CString SourceDirectoryOf(const CString& path, bool* found);

/// WM_CREATE of both loader dialogs: default processing, then the window is
/// moved to the middle of the screen, size unchanged. Answers -1 when the
/// default processing failed the creation, else 0.
int CenterOnScreen(CWnd* window);

#endif  // LOADER_INSTALL_LOADER_APP_H_
