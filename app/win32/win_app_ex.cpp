#include "app/win32/win_app_ex.h"

#include <cstdio>
#include <string>

#include "app/screen/window_program.h"
#include "app/win32/trace.h"

namespace burnbox::win32 {
namespace {

constexpr DWORD kErrorAlreadyExists = 183;
constexpr DWORD kErrorAccessDenied = 5;
// A global atom's name is at most 255 characters.
constexpr int kAtomNameLength = 256;

std::string Hex(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

}  // namespace

CWinAppEx::~CWinAppEx() {
  m_instanceMsg = 0;
}

bool CWinAppEx::PreTranslateMessage(MSG* msg) {
  if (m_instanceMsg != 0 && msg->message == m_instanceMsg) {
    // The broadcast reaches every top-level window of this copy (an open About box too):
    // the main window's copy is handled, the others are only taken out of the queue, so
    // that the atom is deleted once.
    const CDialog* main = MainWnd();
    const HWND mainWindow = main != nullptr ? main->GetSafeHwnd() : nullptr;
    if (mainWindow == nullptr || msg->hwnd == mainWindow) {
      return OnAnotherInstanceMessage(msg);
    }
    return true;
  }
  return CWinApp::PreTranslateMessage(msg);
}

bool CWinAppEx::InitSingleInstance(const char* uid) {
  if (uid == nullptr) {
    return true;
  }
  m_instanceMsg = ::RegisterWindowMessageA(uid);
  // Never closed: it marks this process as a running copy until the process ends. A mutex
  // that cannot be made at all counts as no other copy.
  const HANDLE mutex = ::CreateMutexA(nullptr, FALSE, uid);
  const DWORD error = ::GetLastError();
  if (mutex != nullptr && (error == kErrorAlreadyExists || error == kErrorAccessDenied)) {
    const ShellCommandLine commandLine = ParseShellCommand(Arguments());
    if (commandLine.shellCommand == ShellCommand::kFileNew ||
        commandLine.shellCommand == ShellCommand::kFileOpen) {
      ATOM atom = 0;
      if (commandLine.shellCommand == ShellCommand::kFileOpen) {
        atom = ::GlobalAddAtomW(Widen(commandLine.fileName).c_str());
      }
      if (!NotifyFirstInstance(atom) && atom != 0) {
        // Nobody will take it: an atom left behind lasts until the session ends.
        ::GlobalDeleteAtom(atom);
      }
      return false;
    }
    // Printing, registering and the like: this copy starts as a first one would.
  }
  return true;
}

bool CWinAppEx::NotifyFirstInstance(ATOM atom) {
  DWORD recipients = BSM_APPLICATIONS;
  const bool ntFamily = (::GetVersion() & 0x80000000u) == 0;
  if (ntFamily && EnableTcbPrivilege()) {
    recipients |= BSM_ALLDESKTOPS;
  }
  const long sent =
      ::BroadcastSystemMessageW(BSF_IGNORECURRENTTASK | BSF_POSTMESSAGE | BSF_FORCEIFHUNG,
                                &recipients, m_instanceMsg, static_cast<WPARAM>(atom), 0);
  Trace("broadcast of the instance message (atom " + std::to_string(atom) + ", recipients " +
        std::to_string(recipients) + "): " + std::to_string(sent));
  return sent != -1;
}

bool CWinAppEx::EnableTcbPrivilege() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    return false;
  }
  bool enabled = false;
  TOKEN_PRIVILEGES privileges{};
  if (::LookupPrivilegeValueA(nullptr, "SeTcbPrivilege", &privileges.Privileges[0].Luid)) {
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // Succeeds also when the privilege is not the token's; only then the last error is 0.
    enabled = ::AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr,
                                      nullptr) != 0 &&
              ::GetLastError() == ERROR_SUCCESS;
  }
  ::CloseHandle(token);
  return enabled;
}

bool CWinAppEx::OnAnotherInstanceMessage(MSG* msg) {
  const auto atom = static_cast<ATOM>(msg->wParam);
  if (atom != 0) {
    wchar_t name[kAtomNameLength] = {};
    const UINT length = ::GlobalGetAtomNameW(atom, name, kAtomNameLength);
    ::GlobalDeleteAtom(atom);
    // The program opens no documents: the name is only told.
    Trace("another copy was started with the file \"" + Narrow(std::wstring(name, length)) +
          "\"; its atom is deleted");
  } else {
    Trace("another copy was started");
  }
  const CDialog* main = MainWnd();
  const HWND mainWindow = main != nullptr ? main->GetSafeHwnd() : nullptr;
  if (mainWindow != nullptr) {
    // The About box when it is open, else the window itself.
    const HWND popup = ::GetLastActivePopup(mainWindow);
    ::BringWindowToTop(popup);
    if (!::IsWindowVisible(mainWindow)) {
      ::ShowWindow(mainWindow, SW_SHOWNORMAL);
      Trace("ShowWindow(" + Hex(mainWindow) + ", SW_SHOWNORMAL)");
    } else if (::IsIconic(mainWindow)) {
      ::ShowWindow(mainWindow, SW_RESTORE);
      Trace("ShowWindow(" + Hex(mainWindow) + ", SW_RESTORE)");
    }
    ::BringWindowToTop(popup);
    const BOOL foreground = ::SetForegroundWindow(popup);
    Trace("BringWindowToTop(" + Hex(popup) + ") and SetForegroundWindow(" + Hex(popup) +
          "): " + std::to_string(foreground));
  }
  return true;
}

}  // namespace burnbox::win32
