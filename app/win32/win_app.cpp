#include "app/win32/win_app.h"

namespace burnbox::win32 {
namespace {

CWinApp* g_app = nullptr;

// The messages whose result a dialog procedure returns itself instead of through
// DWLP_MSGRESULT.
bool ReturnsDirectly(UINT message) {
  switch (message) {
    case WM_CHARTOITEM:
    case WM_COMPAREITEM:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case WM_VKEYTOITEM:
      return true;
    default:
      return false;
  }
}

}  // namespace

CWinApp::CWinApp() : instance_(::GetModuleHandleW(nullptr)) {
  g_app = this;
}

CWinApp::~CWinApp() {
  if (g_app == this) {
    g_app = nullptr;
  }
}

bool CWinApp::PreTranslateMessage(MSG* /*msg*/) {
  return false;
}

CWinApp* CWinApp::Current() {
  return g_app;
}

std::wstring Widen(const std::string& text) {
  if (text.empty()) {
    return {};
  }
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) {
    return {};
  }
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                        nullptr, nullptr);
  return narrow;
}

std::string WindowText(HWND window) {
  const int length = ::GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
  const int read = ::GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(read > 0 ? read : 0));
  return Narrow(text);
}

CDialog::CDialog(int templateId, CDialog* parent) : templateId_(templateId), parent_(parent) {}

CDialog::~CDialog() {
  if (hwnd_ != nullptr) {
    ::DestroyWindow(hwnd_);
  }
}

INT_PTR CDialog::DoModal() {
  CWinApp* app = CWinApp::Current();
  const HWND owner = parent_ != nullptr ? parent_->GetSafeHwnd() : nullptr;
  ended_ = false;
  result_ = -1;
  hwnd_ = ::CreateDialogParamW(app != nullptr ? app->Instance() : ::GetModuleHandleW(nullptr),
                               MAKEINTRESOURCEW(templateId_), owner, &CDialog::DialogProc,
                               reinterpret_cast<LPARAM>(this));
  if (hwnd_ == nullptr) {
    return -1;
  }
  if (owner != nullptr) {
    ::EnableWindow(owner, FALSE);
  }
  ::ShowWindow(hwnd_, SW_SHOW);
  MSG msg{};
  while (!ended_) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // The program quits: this loop ends, and so does every loop around it.
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got == -1) {
      break;
    }
    if (app != nullptr && app->PreTranslateMessage(&msg)) {
      continue;
    }
    if (PreTranslateMessage(&msg)) {
      continue;
    }
    if (!::IsDialogMessageW(hwnd_, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  if (owner != nullptr) {
    ::EnableWindow(owner, TRUE);
    ::SetActiveWindow(owner);
  }
  ::DestroyWindow(hwnd_);
  hwnd_ = nullptr;
  return result_;
}

void CDialog::EndDialog(INT_PTR result) {
  result_ = result;
  ended_ = true;
  // Wakes the modal loop, which may be waiting for a message.
  if (hwnd_ != nullptr) {
    ::PostMessageW(hwnd_, WM_NULL, 0, 0);
  }
}

INT_PTR CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  INT_PTR result = 0;
  handled = OnMessage(message, wParam, lParam, result);
  return result;
}

BOOL CDialog::OnInitDialog() {
  DoDataExchange();
  return TRUE;
}

bool CDialog::OnMessage(UINT message, WPARAM wParam, LPARAM /*lParam*/, INT_PTR& result) {
  switch (message) {
    case WM_INITDIALOG:
      result = OnInitDialog();
      return true;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        OnOK();
        return true;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        OnCancel();
        return true;
      }
      return false;
    default:
      return false;
  }
}

INT_PTR CALLBACK CDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<CDialog*>(lParam);
    ::SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(dialog));
    dialog->hwnd_ = window;
  }
  auto* dialog = reinterpret_cast<CDialog*>(::GetWindowLongPtrW(window, DWLP_USER));
  if (dialog == nullptr) {
    return FALSE;  // before WM_INITDIALOG: the system's handling
  }
  bool handled = false;
  const INT_PTR result = dialog->WindowProc(message, wParam, lParam, handled);
  if (!handled) {
    return FALSE;
  }
  if (ReturnsDirectly(message)) {
    return result;
  }
  ::SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
  return TRUE;
}

}  // namespace burnbox::win32
