// The small "Please wait..." dialog, and the placement it runs without
// asking anything: TEMP, then TMP, then the Windows directory.
#ifndef LOADER_LOADING_DIALOG_H_
#define LOADER_LOADING_DIALOG_H_

#include "afx/afx.h"

class InstallLoaderApp;

class LoadingDialog : public CDialog {
 public:
  /// Without a parent; the application is the current one.
  LoadingDialog();

  /// Copies the setup program into the first acceptable candidate, starts
  /// it and destroys this dialog's window. FALSE when no candidate has more
  /// room than required or the copy failed (its message was shown).
  BOOL AutoPlace();

 protected:
  int OnCreate() override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;

 private:
  InstallLoaderApp* app_;
};

/// Whether the directory that variable `name` points to is usable: it
/// exists and, completed with `boot_drive`, has more room than `required`.
/// `candidate` receives the value (completed when accepted).
bool AcceptEnvironmentCandidate(const char* name, const CString& boot_drive,
                                const CString& required, CString& candidate);

/// Whether the Windows directory has more room than `required`; it is not
/// tested for existence. `candidate` receives it. A directory too long for
/// the loader's 128-character buffer is refused.
bool AcceptWindowsDirectory(const CString& required, CString& candidate);

#endif  // LOADER_LOADING_DIALOG_H_
