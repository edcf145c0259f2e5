// CBurnboxApp: the program. It lets only one copy run, then runs the progress window
// until it ends.
#pragma once

#include <QStringList>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/window/burnbox_dlg.h"
#include "app/window/win_app_ex.h"

namespace burnbox {

// The program's unique id: it names the lock and the socket of the single-instance guard.
// The same in every build, so that every copy of the program finds every other.
inline constexpr char kBurnboxUid[] = "{6E0B3F52-9A47-4C1D-B8E3-25F7A1D04C96}";

inline constexpr char kSingleInstanceText[] = "Only allow single instance.\nError= -999";

// The exit status of a copy that found another copy running. As the console's own
// statuses, it comes from the BSD list (a temporary failure: try again later), so that it
// never reads as a result code's magnitude.
inline constexpr int kExitAlreadyRunning = 75;

// The text that `burnbox --help` (or -h) and `burnbox --version` print, for the program's
// arguments after its name; none for any other command line, which runs the update. Read
// before anything else, so that asking for help never touches a device or needs a display.
std::optional<std::string> HelpOrVersionText(const std::vector<std::string>& arguments);

// The single-instance guard's id for the device that FLASHLINK_DEVICE (or --device)
// selects: kBurnboxUid itself without one, so the one-copy rule holds per device.
std::string InstanceUid(const char* device);

// Takes `--device SEL` (or `--device=SEL`) out of the arguments; the last one given. An
// empty one (or `--device` last, without a value) comes back as a blank, which the library
// refuses as naming no device.
std::optional<std::string> TakeDeviceArgument(std::vector<std::string>& arguments);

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
