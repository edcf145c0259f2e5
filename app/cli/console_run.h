// burnbox-cli's run once its command line is read: the settings, the check before the
// run, the view on the terminal (or lines, or JSON lines), the update worker, the log and
// the record, the signals, and the exit status.
#pragma once

#include <string>

namespace burnbox::cli {

// The environment variable that puts libflashlink.so on the simulator.
inline constexpr char kSimulateVariable[] = "FLASHLINK_SIMULATE";

struct RunOptions {
  std::string settingsFile;  // absolute; empty: IAP/IAP.ini in the program's folder
  std::string scenario;
  bool verbose = false;
  std::string logFile;  // absolute; empty: none
  bool json = false;
  std::string recordFile;  // absolute; empty: none
  bool dumpSettings = false;
  bool listDevices = false;
};

// The scenario that the library runs on (FLASHLINK_SIMULATE), or empty.
std::string ActiveScenario();

// "burnbox-cli: <text>" on standard error.
void Error(const std::string& text);

// The whole run; returns the exit status.
int RunConsole(const RunOptions& options);

}  // namespace burnbox::cli
