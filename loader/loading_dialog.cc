/*
 * Places the setup program without asking the user. AutoPlace tries the candidate directories in
 * turn, copies the installer into the first one accepted and starts it from there. It reads the
 * application's SourceDirectory, which must be set before the call. A FALSE answer makes
 * InitInstance go on to the load path dialog.
 */
#include "loading_dialog.h"

#include "checks.h"
#include "install_loader_app.h"
#include "resource.h"
#include "transfer.h"

namespace {
// Room for the Windows directory, its terminating zero included.
constexpr UINT kWindowsDirectoryRoom = 128;
}  // namespace

LoadingDialog::LoadingDialog()
    : CDialog(IDD_LOADING), app_(static_cast<InstallLoaderApp*>(AfxGetApp())) {}

int LoadingDialog::OnCreate() { return CenterOnScreen(this); }

void LoadingDialog::DoDataExchange(CDataExchange*) {}

BOOL LoadingDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  return TRUE;
}

bool AcceptEnvironmentCandidate(const char* name, const CString& boot_drive,
                                const CString& required, CString& candidate) {
  if (ProbeEnvironmentDirectory(name, candidate) != 0) return false;
  // Must precede the free space query, which takes its drive from the first character: "\TMP"
  // becomes "C:\TMP" and so asks about drive C.
  candidate = PrefixBootDrive(candidate, boot_drive);
  CString free_text;
  GetFreeKilobytes(candidate[0], free_text);
  return CompareSizes(free_text, required) == SpaceEnough;
}

bool AcceptWindowsDirectory(const CString& required, CString& candidate) {
  char buffer[kWindowsDirectoryRoom] = {};
  UINT length = GetWindowsDirectory(buffer, kWindowsDirectoryRoom);
  // A 127-character directory just fits, with its zero, and answers 127. One of 128 characters
  // answers 129 and leaves the buffer empty, so it is refused here.
  if (length == 0 || length >= kWindowsDirectoryRoom) return false;
  candidate = CString(buffer).Left(static_cast<int>(length));
  CString free_text;
  GetFreeKilobytes(candidate[0], free_text);
  return CompareSizes(free_text, required) != SpaceShort;
}

BOOL LoadingDialog::AutoPlace() {
  CString required = RequiredSizeText();
  CString boot_drive = BootDriveText();
  CString source = app_->SourceDirectory;
  CString candidate;
  // The && chain stops at the first accepted directory, and candidate then holds that one. Text
  // left by a rejected variable does no harm, since a later acceptance overwrites it.
  if (!AcceptEnvironmentCandidate("temp", boot_drive, required, candidate) &&
      !AcceptEnvironmentCandidate("tmp", boot_drive, required, candidate) &&
      !AcceptWindowsDirectory(required, candidate)) {
    return FALSE;
  }
  CString setup_path;
  if (TransferInstaller(this, source, candidate, setup_path) == -1) {
    return FALSE;
  }
  WinExec(SetupCommandLine(setup_path, source), SW_SHOW);
  DestroyWindow();
  return TRUE;
}
