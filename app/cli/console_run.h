// burnbox-cli's run once its command line is read: the settings, the check before the
// run, the view on the terminal (or lines, or JSON lines), the update worker, the log and
// the record, the signals, and the exit status. A production loop (--loop) sets the station
// up once and then runs one unit after another, each as a single run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/settings/simulator_scenario.h"
#include "app/station/record_file.h"
#include "app/station/station.h"
#include "app/station/unit_run.h"
#include "app/station/unit_watch.h"

namespace burnbox::cli {

struct RunOptions {
  std::string settingsFile;  // absolute; empty: IAP/IAP.ini in the program's folder
  std::string scenario;
  // The device selector in force (--device, else FLASHLINK_DEVICE); empty: any device.
  std::string device;
  // Where `device` came from, as the console names it: "--device" or "FLASHLINK_DEVICE".
  std::string deviceSource;
  bool verbose = false;
  std::string logFile;  // absolute; empty: none
  bool json = false;
  std::string recordFile;   // absolute; empty: none
  std::string metricsFile;  // the station's figures (--metrics), absolute; empty: none
  bool dumpSettings = false;
  bool checkRelease = false;  // --check-release: the release check's verdict, no device
  bool listDevices = false;
  // What the library said when it chose its devices (a simulator scenario that cannot be
  // loaded); a run is then refused as a setup error.
  std::string platformError;
  // The production loop.
  LoopTrigger loop = LoopTrigger::kNone;
  int units = 0;    // stop after this many units; 0: no limit
  int idleMs = -1;  // stop once no unit has started for this long; below 0: never
  // A unit away for less than this while no unit runs has bounced and is still there; below
  // 0: kBounceMs.
  int settleMs = -1;
  // The station's own settings file (--station; absolute); empty: the system's default one.
  std::string stationFile;
  std::string operatorName;  // --operator; empty: the station file's
  std::string unitId;        // --unit-id: the single run's unit
};

// "burnbox-cli: <text>" on standard error.
void Error(const std::string& text);

// The station as burnbox-cli sets it up before its first unit (the program's folder, the log
// and the record, the settings and the files checked and copied, the signals), and how it
// shows a unit's run: a new view per unit, its worker on a thread of its own while this
// thread draws, as a single run does it.
class ConsoleStation : public UnitHost {
 public:
  explicit ConsoleStation(const RunOptions& options);
  ~ConsoleStation() override;
  ConsoleStation(const ConsoleStation&) = delete;
  ConsoleStation& operator=(const ConsoleStation&) = delete;

  // Everything before the first unit. True when units can be run; false when the program ends
  // here with `status`: --list-devices, --dump-settings, or a setup fault (said, with a setup
  // line in the record).
  [[nodiscard]] bool Prepare(int& status);
  // Ctrl+C, SIGTERM and SIGHUP from here on. A single run: the first lets the phase that runs
  // finish and starts no other. A loop: the first lets the unit in progress finish whole and
  // then ends the loop, and `onFirstInLoop` is called (on the signal's thread) to end it.
  // A second ends the program at once (130), the record of a unit in progress saying so.
  void WatchSignals(std::function<void()> onFirstInLoop);
  // The loop that `onFirstInLoop` ends has ended: a signal no longer reaches it.
  void LoopEnded();
  // The prepared station, its record and the run state its units run on. After Prepare.
  Station& Setup();
  RecordFile& Record();
  RunState& Run();
  const std::string& Scenario() const;
  // A single run; returns its exit status.
  int RunSingle();
  // The check refused the station: its notes and reason shown.
  void ShowRefusal();
  // A unit's run, shown on the console.
  void RunWorker(RunState& run, UnitRecord& record, const Update& update) override;
  // A line of the loop's own (waiting, a unit's result, the counts): the text on standard
  // output (the event in JSON lines), and in the log.
  void Say(const std::string& text, nlohmann::ordered_json event);
  // A line for the operator on standard error (a note event in JSON lines), and in the log.
  void Note(const std::string& text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The whole run; returns the exit status.
int RunConsole(const RunOptions& options);

}  // namespace burnbox::cli
