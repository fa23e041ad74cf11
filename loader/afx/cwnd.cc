#include "afx/afx.h"

namespace {

// Windows with a C++ object of their own, and the stand-ins FromHandle makes
// for the others (controls). A stand-in lives until its window is destroyed
// or the machine changes.
std::map<HWND, CWnd*>& AttachedWindows() {
  // Built on first use, so the map is ready even for a window object constructed during static
  // initialisation.
  static std::map<HWND, CWnd*> windows;
  return windows;
}

std::map<HWND, std::unique_ptr<CWnd>>& StandInWindows() {
  static std::map<HWND, std::unique_ptr<CWnd>> windows;
  return windows;
}

class StandInWnd : public CWnd {
 public:
  explicit StandInWnd(HWND window) { m_hWnd = window; }
};

}  // namespace

void AfxForgetWindows() {
  StandInWindows().clear();
  AttachedWindows().clear();
}

CWnd::~CWnd() { Detach(); }

CWnd* CWnd::FromHandle(HWND window) {
  if (window == 0) return nullptr;
  auto attached = AttachedWindows().find(window);
  if (attached != AttachedWindows().end()) return attached->second;
  auto& stand_ins = StandInWindows();
  // Indexing adds an empty slot for an unknown handle, which the next line fills; later calls get
  // the same object back.
  auto& slot = stand_ins[window];
  if (!slot) slot = std::make_unique<StandInWnd>(window);
  return slot.get();
}

void CWnd::Attach(HWND window) {
  m_hWnd = window;
  if (window != 0) AttachedWindows()[window] = this;
}

void CWnd::Detach() {
  if (m_hWnd == 0) return;
  auto it = AttachedWindows().find(m_hWnd);
  // Another object may have attached to the same handle since, and its entry must not be removed.
  if (it != AttachedWindows().end() && it->second == this) {
    AttachedWindows().erase(it);
  }
  m_hWnd = 0;
}

BOOL CWnd::DestroyWindow() {
  if (m_hWnd == 0) return FALSE;
  // Detach sets m_hWnd to 0, so the handle is copied first for the two calls that still need it.
  HWND window = m_hWnd;
  Detach();
  AfxPlatform().DestroyWindow(window);
  StandInWindows().erase(window);
  return TRUE;
}

CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(AfxPlatform().DialogItem(m_hWnd, id)); }

void CWnd::SetFocus() { AfxPlatform().SetFocus(m_hWnd); }

void CWnd::GetWindowRect(RECT* rect) const { *rect = AfxPlatform().WindowRect(m_hWnd); }

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  AfxPlatform().MoveWindow(m_hWnd, x, y, width, height, repaint != FALSE);
}

CString CWnd::GetWindowText() const { return CString(AfxPlatform().WindowText(m_hWnd)); }

void CWnd::SetWindowText(const char* text) {
  AfxPlatform().SetWindowText(m_hWnd, text ? text : "");
}

int CWnd::MessageBox(const char* text, const char* caption, UINT type) {
  CString title = caption ? CString(caption) : AfxGetApp() ? AfxGetApp()->m_pszAppName : CString();
  return AfxPlatform().MessageBox(m_hWnd, text, title.str(), type);
}

BOOL CWnd::UpdateData(BOOL save_and_validate) {
  CDataExchange dx(this, save_and_validate);
  DoDataExchange(&dx);
  return TRUE;
}

int CWnd::OnCreate() { return Default() == -1 ? -1 : 0; }

void CWnd::DoDataExchange(CDataExchange*) {}

long CWnd::Default() { return AfxPlatform().DefaultWindowProcedure(m_hWnd); }

void DDX_Text(CDataExchange* dx, int id, CString& value) {
  CWnd* control = dx->m_pDlgWnd->GetDlgItem(id);
  // A missing control leaves value as it was, in both directions.
  if (control == nullptr) return;
  if (dx->m_bSaveAndValidate) {
    value = control->GetWindowText();
  } else {
    control->SetWindowText(value);
  }
}

// ---------------------------------------------------------------------------

CDialog::CDialog(UINT template_id, CWnd* parent) : template_id_(template_id), parent_(parent) {}

// Does nothing after DoModal or a failed Create, since both leave m_hWnd at 0.
CDialog::~CDialog() { DestroyWindow(); }

BOOL CDialog::Create(UINT template_id, CWnd* parent) {
  template_id_ = template_id;
  parent_ = parent;
  HWND window = AfxPlatform().CreateModelessDialog(static_cast<int>(template_id),
                                                   parent ? parent->m_hWnd : 0, this);
  if (window == 0) {
    Detach();
    return FALSE;
  }
  if (m_hWnd != window) Attach(window);
  return TRUE;
}

int CDialog::DoModal() {
  int result = AfxPlatform().RunModalDialog(static_cast<int>(template_id_),
                                            parent_ ? parent_->m_hWnd : 0, this);
  Detach();  // the modal run has destroyed the window
  return result;
}

void CDialog::EndDialog(int result) { AfxPlatform().EndModalDialog(m_hWnd, result); }

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // The controls are read while the window still exists, so the members keep the input after
  // DoModal returns.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

int CDialog::OnWindowCreate(HWND window) {
  // Attaching comes first so that OnCreate can already use m_hWnd, as Default does.
  Attach(window);
  return OnCreate();
}

bool CDialog::OnWindowInit(HWND window) {
  if (m_hWnd != window) Attach(window);
  return OnInitDialog() != FALSE;
}

// Commands other than IDOK and IDCANCEL are ignored.
void CDialog::OnWindowCommand(int id) {
  if (id == IDOK) OnOK();
  if (id == IDCANCEL) OnCancel();
}
