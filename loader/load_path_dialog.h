// The dialog that asks for a load path when the automatic placement found
// no room: each Retry checks the typed path, creates it, copies the setup
// program there and starts it; Exit gives up.
#ifndef LOADER_LOAD_PATH_DIALOG_H_
#define LOADER_LOAD_PATH_DIALOG_H_

#include <cstdint>

#include "afx/afx.h"

class InstallLoaderApp;

class LoadPathDialog : public CDialog {
 public:
  /// Empty path; the application is the current one.
  explicit LoadPathDialog(CWnd* parent = nullptr);

  CString LoadPath;          ///< the text of the path field
  CWnd* PathEdit = nullptr;  ///< the path field, focused after a failed try
  CString RequiredSizeText;  ///< kilobytes the setup program needs

 protected:
  int OnCreate() override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  /// Retry: one try at the typed path; the dialog ends with 1 once the
  /// setup program was started, and otherwise shows why and waits.
  void OnOK() override;
  /// Exit: ends with 2 and touches nothing.
  void OnCancel() override;

 private:
  /// Steps of one try; each answers false after showing its message.
  bool CheckPathForm(const CString& drive_text);
  bool CheckRoom();
  bool CreateTarget();
  void GiveUpTry();

  InstallLoaderApp* app_;
};

/// Creates every directory along `path` (one trailing backslash ignored);
/// the creations on the way may fail harmlessly. Answers 0 when the last
/// one was created, else its C library error number.
std::int16_t CreatePathDirectories(const CString& path);

#endif  // LOADER_LOAD_PATH_DIALOG_H_
