#include "app/win32/burnbox_app.h"

#include <commctrl.h>

#include <cstdio>

#include "app/screen/window_program.h"
#include "app/win32/burnbox_dlg.h"

namespace burnbox::win32 {

CBurnboxApp::CBurnboxApp(std::optional<std::string> device, WindowArguments asked)
    : device_(std::move(device)), asked_(std::move(asked)) {}

bool CBurnboxApp::InitInstance() {
  // The common controls' window classes, the progress bar's among them.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);

  const std::string uid = InstanceUid(device_ ? device_->c_str() : nullptr);
  if (!InitSingleInstance(uid.c_str())) {
    // Said on standard error too, for a copy started from a script.
    std::fprintf(stderr, "burnbox: %s\n", kSingleInstanceText);
    std::fflush(stderr);
    ::MessageBoxA(nullptr, kSingleInstanceText, "Burnbox", MB_OK);
    SetExitStatus(kExitAlreadyRunning);
    return false;
  }
  {
    CBurnboxDlg dialog(run_, asked_, device_.value_or(""));
    SetMainWnd(&dialog);
    dialog.DoModal();
    SetMainWnd(nullptr);
    SetExitStatus(dialog.ExitStatus());
    // The dialog waits for its worker before it is gone.
  }
  return false;
}

}  // namespace burnbox::win32
