// CBurnboxApp: the program. It lets only one copy run (one per device with --device),
// then runs the progress window until it ends.
#pragma once

#include <optional>
#include <string>

#include "app/run/run_state.h"
#include "app/station/unit_watch.h"
#include "app/win32/win_app_ex.h"

namespace burnbox::win32 {

class CBurnboxApp : public CWinAppEx {
 public:
  // `device`: the device selector in force (--device, else FLASHLINK_DEVICE); none: any.
  // `loop`: the production loop that the command line asks for (kNone: as the settings say);
  // `recordFile`: the loop's production record (--record, absolute; empty: none).
  explicit CBurnboxApp(std::optional<std::string> device = {},
                       LoopTrigger loop = LoopTrigger::kNone, std::string recordFile = {});

  // The guard, then the window until it ends. Always false: the program ends when it
  // returns, with ExitStatus(): 0 after a successful update, otherwise the magnitude of the
  // result code, kExitAlreadyRunning when another copy runs.
  bool InitInstance() override;

 private:
  RunState run_;
  std::optional<std::string> device_;
  LoopTrigger loop_;
  std::string recordFile_;
};

}  // namespace burnbox::win32
