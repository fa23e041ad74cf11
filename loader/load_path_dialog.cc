#include "load_path_dialog.h"

#include <cerrno>

#include "checks.h"
#include "install_loader_app.h"
#include "resource.h"
#include "transfer.h"

namespace {

bool IsAsciiLetter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

CString WithoutTrailingBackslash(const CString& path) {
  int length = path.GetLength();
  if (length > 0 && path[length - 1] == '\\') return path.Left(length - 1);
  return path;
}

// A bare "X:" cannot be created, so the drive is tried instead: it exists
// when it can be made the current drive.
bool DriveCanBeSelected(char letter) {
  int wanted = letter - '@';
  // Selecting a drive reports no result, so success is read back from the current drive. The
  // earlier drive is then selected again, whatever the outcome.
  int remembered = DosCurrentDrive();
  DosSelectDrive(wanted);
  bool selected = DosCurrentDrive() == wanted;
  DosSelectDrive(remembered);
  return selected;
}

}  // namespace

std::int16_t CreatePathDirectories(const CString& path) {
  CString whole = WithoutTrailingBackslash(path);
  for (int i = 0; i < whole.GetLength(); ++i) {
    // For "C:\A\B" this tries "C:" and "C:\A"; the call after the loop makes "C:\A\B". Results are
    // ignored here because a parent that already exists fails too.
    if (whole[i] == '\\') DosMakeDirectory(whole.Left(i));
  }
  return static_cast<std::int16_t>(DosMakeDirectory(whole));
}

// The "::" is needed because the member RequiredSizeText hides the function of the same name. The
// cast of app_ requires the current application to be an InstallLoaderApp.
LoadPathDialog::LoadPathDialog(CWnd* parent)
    : CDialog(IDD_LOAD_PATH, parent),
      RequiredSizeText(::RequiredSizeText()),
      app_(static_cast<InstallLoaderApp*>(AfxGetApp())) {}

int LoadPathDialog::OnCreate() { return CenterOnScreen(this); }

void LoadPathDialog::DoDataExchange(CDataExchange* dx) { DDX_Text(dx, IDC_LOAD_PATH, LoadPath); }

BOOL LoadPathDialog::OnInitDialog() {
  PathEdit = GetDlgItem(IDC_LOAD_PATH);
  CDialog::OnInitDialog();
  return TRUE;
}

void LoadPathDialog::OnCancel() { EndDialog(IDCANCEL); }

void LoadPathDialog::GiveUpTry() {
  if (PathEdit) PathEdit->SetFocus();
}

bool LoadPathDialog::CheckPathForm(const CString& drive_text) {
  // Two characters are the least that the tests of LoadPath[0] and LoadPath[1] below need.
  if (LoadPath.GetLength() < 2) {
    ShowPathMessage(this, IDS_INVALID_PATH, LoadPath);
    return false;
  }
  // This comes before the drive test so that "\SETUP" can pass it as "C:\SETUP" when the drive
  // text is "C:".
  LoadPath = PrefixBootDrive(LoadPath, drive_text);
  if (!IsAsciiLetter(LoadPath[0]) || LoadPath[1] != ':') {
    ShowPathMessage(this, IDS_INVALID_PATH, LoadPath);
    return false;
  }
  return true;
}

bool LoadPathDialog::CheckRoom() {
  CString free_text;
  GetFreeKilobytes(LoadPath[0], free_text);
  if (CompareSizes(free_text, RequiredSizeText) == SpaceShort) {
    ShowPathMessage(this, IDS_NO_SPACE, LoadPath);
    return false;
  }
  return true;
}

bool LoadPathDialog::CreateTarget() {
  LoadPath = WithoutTrailingBackslash(LoadPath);
  // Only ENOENT counts as failure. A directory that already exists gives another error number and
  // is accepted as the target.
  if (CreatePathDirectories(LoadPath) != ENOENT) return true;
  // "D:\" has become "D:" by now. Creating a bare drive answers ENOENT, so a two-character path is
  // accepted if its drive can be selected.
  if (LoadPath.GetLength() == 2 && DriveCanBeSelected(LoadPath[0])) {
    return true;
  }
  ShowPathMessage(this, IDS_CANNOT_COPY_TO_PATH, LoadPath);
  return false;
}

void LoadPathDialog::OnOK() {
  // Reads the field afresh, replacing whatever an earlier try made of LoadPath.
  UpdateData(TRUE);
  CString drive_text = BootDriveText();
  // Evaluation stops at the first failing step, so one try shows at most one of their messages and
  // creates no directory before the form and the room have passed.
  if (!CheckPathForm(drive_text) || !CheckRoom() || !CreateTarget()) {
    GiveUpTry();
    return;
  }
  const CString& source = app_->SourceDirectory;
  CString setup_path;
  if (TransferInstaller(this, source, LoadPath, setup_path) == -1) {
    GiveUpTry();
    return;
  }
  WinExec(SetupCommandLine(setup_path, source), SW_SHOW);
  EndDialog(1);
}
