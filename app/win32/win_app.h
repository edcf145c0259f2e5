// CWinApp and CDialog: the small application and dialog layer that the program's window is
// built on, in place of a framework's. The application object runs the program's start-up
// and owns its main window; a dialog comes from a template of the program's resources and
// runs modally in a message loop of its own that passes every message through the
// application's pre-translation first, so the application sees messages (a registered one
// from another copy of the program) before any window does.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

namespace burnbox::win32 {

class CDialog;

class CWinApp {
 public:
  CWinApp();
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // The program's start-up: what it returns is not looked at here (a dialog program ends
  // when its dialog ends); the program's exit status is ExitStatus().
  virtual bool InitInstance() { return false; }
  // Every message of a modal loop comes here first; true: it was handled and is not
  // dispatched.
  virtual bool PreTranslateMessage(MSG* msg);

  // The application of the process (there is one); null before it is made.
  static CWinApp* Current();

  HINSTANCE Instance() const { return instance_; }
  // The program's arguments after its name, as UTF-8.
  const std::vector<std::string>& Arguments() const { return arguments_; }
  void SetArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }

  // The window that a wake-up from another copy brings to the front.
  CDialog* MainWnd() const { return mainWnd_; }
  void SetMainWnd(CDialog* dialog) { mainWnd_ = dialog; }

  int ExitStatus() const { return exitStatus_; }
  void SetExitStatus(int status) { exitStatus_ = status; }

 private:
  HINSTANCE instance_;
  std::vector<std::string> arguments_;
  CDialog* mainWnd_ = nullptr;
  int exitStatus_ = 0;
};

// UTF-8 and the system's UTF-16, for the wide calls.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
// A control's or window's text as UTF-8.
std::string WindowText(HWND window);

class CDialog {
 public:
  // A dialog of template `templateId`, owned by `parent` (none: a top-level window).
  explicit CDialog(int templateId, CDialog* parent = nullptr);
  virtual ~CDialog();
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // Makes the window, runs it modally (its owner disabled meanwhile) until EndDialog or a
  // quit message, and destroys it. Returns EndDialog's result; a quit message ends the
  // loop with -1 and is posted again, so that every loop around this one ends too.
  INT_PTR DoModal();
  // Ends the modal loop with `result` once the message that asked for it is handled.
  void EndDialog(INT_PTR result);

  HWND GetSafeHwnd() const { return hwnd_; }
  HWND GetDlgItem(int id) const { return ::GetDlgItem(hwnd_, id); }

 protected:
  // Binds the template's controls to the members (the window exists then).
  virtual void DoDataExchange() {}
  // Every message of the window comes here before the dialog's own handling; the default
  // passes it to OnMessage. Returns the message's result, and sets `handled` when the
  // dialog handled it.
  virtual INT_PTR WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  // WM_INITDIALOG: the data exchange. True: the system sets the focus.
  virtual BOOL OnInitDialog();
  // The window's messages, as WindowProc hands them on; false: not handled.
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result);
  // IDOK and IDCANCEL (Enter, Esc, the Close item and the close button): end the dialog.
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  // Every message of the dialog's modal loop, after the application's pre-translation and
  // before the dialog manager's (IsDialogMessage); true: it was handled and goes no further.
  virtual bool PreTranslateMessage(MSG* /*msg*/) { return false; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  int templateId_;
  CDialog* parent_;
  HWND hwnd_ = nullptr;
  bool ended_ = false;
  INT_PTR result_ = 0;
};

}  // namespace burnbox::win32
