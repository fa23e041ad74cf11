/*
 * Keeps the current application and the current machine, and runs the one on the other. A CWinApp
 * registers itself on construction, so it must exist before AfxWinMain, which otherwise returns
 * -1.
 */
#include <string>

#include "afx/afx.h"

void AfxForgetWindows();

namespace {
CWinApp* current_app = nullptr;
platform::Platform* current_machine = nullptr;
}  // namespace

void AfxSetPlatform(platform::Platform* machine) {
  // Window handles belong to the machine that issued them, so the old ones are dropped before the
  // new machine could hand out the same numbers.
  AfxForgetWindows();
  current_machine = machine;
}

platform::Platform& AfxPlatform() { return *current_machine; }

CWinApp::CWinApp(const char* app_name) {
  if (app_name) m_pszAppName = app_name;
  current_app = this;
}

CWinApp::~CWinApp() {
  // An application constructed later may have taken over, and its registration must stay.
  if (current_app == this) current_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

void CWinApp::SetDialogBkColor(COLORREF background, COLORREF text) {
  AfxPlatform().SetDialogColors(background, text);
}

CWinApp* AfxGetApp() { return current_app; }

int AfxWinMain(platform::Platform& machine) {
  AfxSetPlatform(&machine);
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return -1;
  // The title is loaded here because the constructor may run before any machine is set.
  if (app->m_pszAppName.IsEmpty()) {
    app->m_pszAppName.LoadString(AFX_IDS_APP_TITLE);
  }
  app->InitInstance();
  return app->ExitInstance();
}

int AfxMessageBox(const char* text, UINT type) {
  if ((type & MB_ICONMASK) == 0) type |= MB_ICONEXCLAMATION;
  CString title = AfxGetApp() ? AfxGetApp()->m_pszAppName : CString();
  return AfxPlatform().MessageBox(0, text, title.str(), type);
}

void AfxFormatString1(CString& out, UINT id, const char* insert) {
  std::string text = AfxPlatform().LoadString(id);
  std::string with = insert ? insert : "";
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '1') {
      // The inserted text is not scanned again, so a "%1" within it stays as it is.
      result += with;
      ++i;
    } else {
      result += text[i];
    }
  }
  out = CString(std::move(result));
}
