// CBurnboxApp: the program. It lets only one copy run (one per device with --device),
// then runs the progress window until it ends.
#pragma once

#include <optional>
#include <string>

#include "app/run/run_state.h"
#include "app/screen/window_program.h"
#include "app/win32/win_app_ex.h"

namespace burnbox::win32 {

class CBurnboxApp : public CWinAppEx {
 public:
  // `device`: the device selector in force (--device, else FLASHLINK_DEVICE); none: any.
  // `asked`: the window's own arguments (its loop, record, station file and operator).
  explicit CBurnboxApp(std::optional<std::string> device = {}, WindowArguments asked = {});

  // The guard, then the window until it ends. Always false: the program ends when it
  // returns, with ExitStatus(): 0 after a successful update, otherwise the magnitude of the
  // result code, kExitAlreadyRunning when another copy runs.
  bool InitInstance() override;

 private:
  RunState run_;
  std::optional<std::string> device_;
  WindowArguments asked_;
};

}  // namespace burnbox::win32
