// CBurnboxApp: the program. It lets only one copy run, then runs the progress window
// until it ends.
#pragma once

#include <QStringList>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/screen/window_program.h"
#include "app/window/burnbox_dlg.h"
#include "app/window/win_app_ex.h"

namespace burnbox {

class CBurnboxApp : public CWinAppEx {
  Q_OBJECT

 public:
  // `device`: the device selector in force (--device, else FLASHLINK_DEVICE); none: any.
  explicit CBurnboxApp(DialogOptions options = {}, std::optional<std::string> device = {});

  // The program's run: the guard, then the window until it ends. Returns the exit status:
  // 0 after a successful update, otherwise the magnitude of the result code, as the
  // console's; kExitAlreadyRunning when another copy runs.
  int InitInstance();
  int InitInstance(const QStringList& arguments);

  QWidget* MainWindow() const override { return mainWindow_; }
  // The state of the program's one run.
  const RunState& State() const { return run_; }

 private:
  RunState run_;
  DialogOptions options_;
  std::optional<std::string> device_;
  CBurnboxDlg* mainWindow_ = nullptr;
};

}  // namespace burnbox
