// burnbox-cli's run once its command line is read: the settings, the check before the
// run, the view on the terminal (or lines, or JSON lines), the update worker, the log and
// the record, the signals, and the exit status.
#pragma once

#include <string>

#include "app/simulator_scenario.h"

namespace burnbox::cli {

struct RunOptions {
  std::string settingsFile;  // absolute; empty: IAP/IAP.ini in the program's folder
  std::string scenario;
  // The device selector in force (--device, else FLASHLINK_DEVICE); empty: any device.
  std::string device;
  bool verbose = false;
  std::string logFile;  // absolute; empty: none
  bool json = false;
  std::string recordFile;  // absolute; empty: none
  bool dumpSettings = false;
  bool listDevices = false;
  // What the library said when it chose its devices (a simulator scenario that cannot be
  // loaded); a run is then refused as a setup error.
  std::string platformError;
};

// "burnbox-cli: <text>" on standard error.
void Error(const std::string& text);

// The whole run; returns the exit status.
int RunConsole(const RunOptions& options);

}  // namespace burnbox::cli
