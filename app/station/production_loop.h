// The production loop, the same for the console and both windows. The station is set up
// once; then, unit after unit: wait for the next unit (the selected device's arrival, or the
// operator's key), check the files again when one changed, run the unit as a single run does
// it (a new library object, so nothing of the last unit carries over), record it, count it,
// and (on arrival) wait until the unit has gone before taking the next. It stops before the
// next unit when the check refuses changed files, when arrivals can no longer be watched,
// and when a unit's line cannot be appended to the record: no unit is programmed that
// cannot be recorded.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/run/run_state.h"
#include "app/station/record_file.h"
#include "app/station/station.h"
#include "app/station/station_metrics.h"
#include "app/station/unit_label.h"
#include "app/station/unit_run.h"
#include "app/station/unit_watch.h"

namespace burnbox {

// The loop's exit status when the system tells no device arrivals (EX_UNAVAILABLE).
inline constexpr int kExitWatchUnavailable = 69;

// Why a scanning loop does not start without a record: its list of passed labels is kept
// beside it.
inline constexpr char kScanNeedsRecord[] =
    "--loop=scan keeps the labels it passed beside the production record: give --record FILE";

// How a production loop runs.
struct LoopOptions {
  LoopTrigger trigger = LoopTrigger::kArrival;
  std::string selector;  // the operator's device; empty: any, one unit at a time
  int units = 0;         // stop after this many units; 0: no limit
  int idleMs = -1;       // stop once no unit has started for this long; below 0: never
  // A unit away for less than this while no unit runs has bounced and is still there; below
  // 0: kBounceMs.
  int bounceMs = -1;
  std::string scenario;  // the simulator's scenario, named in the record
  // Where the station's figures go (--metrics; absolute); empty: the station file's
  // MetricsFile=, and none when it names none either.
  std::string metricsFile;
};

// How the loop ended.
struct LoopEnd {
  // Why, in a few words: "stopped by the operator", "3 units, as asked", ...
  std::string ending;
  // 0 for an end as asked; otherwise the program's exit status: the refusal's, 69 when
  // arrivals cannot be watched, 73 when the record cannot be written.
  int exitStatus = 0;
  // What stopped a loop that could not go on; empty for an end as asked.
  std::string problem;
  // The problem is a refused check of changed files, shown through SetupRefused.
  bool refused = false;
  // Why the refused check's own record line could not be appended; empty when it was.
  std::string recordError;
  // False: the loop never waited for a unit (arrivals could not be watched from the start).
  bool started = true;
  LoopCounts counts;
  std::int64_t elapsedMs = 0;
};

// What a front end shows of its loop beyond one unit's run (UnitHost), and how it takes the
// operator's key. Every call comes from the loop's thread.
class LoopView : public UnitHost {
 public:
  enum class Key {
    kPressed,  // the next unit is there
    kEnd,      // no key will come any more: the loop ends
    kWoken,    // WakeKeyWait: the loop looks whether it is to stop
  };

  // Arrivals are watched (or a key loop does without them): the loop waits for its first unit.
  virtual void LoopStarted() {}
  // Before the first unit, and once the last unit has gone: waiting for the next.
  virtual void WaitForUnit(const LoopCounts& /*counts*/, std::int64_t /*elapsedMs*/) {}
  // The key trigger: waits for the operator's key.
  virtual Key WaitForKey() = 0;
  // The scan trigger: waits for the next scanned label, in `label` with kPressed.
  virtual Key WaitForScan(std::string& /*label*/) { return Key::kEnd; }
  // A scanned label that starts no unit, and why; the loop waits for the next scan.
  virtual void ScanRefused(const std::string& /*label*/, const std::string& /*reason*/) {}
  // Any thread: ends a WaitForKey that waits now or comes next with kWoken.
  virtual void WakeKeyWait() = 0;
  // The key and scan triggers, once a unit's result is shown: what was typed while the unit ran (or
  // before its result was on screen) is dropped, so that it never starts the next unit; the
  // front end says that it takes the key now.
  virtual void DropTypeAhead() {}
  // The settings or a file they name changed since the check: they are checked again.
  virtual void CheckingAgain() {}
  // The check of changed files refused them (its record line is written); the loop ends.
  virtual void SetupRefused(const Station& /*station*/) {}
  // Something to say of the record beside a unit's line (the record made anew).
  virtual void RecordNote(const std::string& /*note*/) {}
  // The station's figures could not be written (or are written again after that); the loop
  // goes on.
  virtual void FiguresNote(const std::string& /*note*/) {}
  // The unit's run has ended and is counted.
  virtual void UnitEnded(const UnitDevice& unit, ResultCode result, const LoopCounts& counts,
                         std::int64_t elapsedMs) = 0;
  // The loop has ended, with nothing running.
  virtual void LoopEnded(const LoopEnd& end) = 0;
};

class ProductionLoop {
 public:
  // `station`: prepared, its check passed. `record`: where each unit's line goes (not open:
  // none is kept). `run`: the run state each unit runs on.
  ProductionLoop(LoopOptions options, Station& station, RecordFile& record, RunState& run,
                 LoopView& view);
  ProductionLoop(const ProductionLoop&) = delete;
  ProductionLoop& operator=(const ProductionLoop&) = delete;

  // The loop's thread: runs until it ends; returns how (also told to LoopEnded).
  LoopEnd Run();

  // Any thread: ends the loop once it waits for a unit; a unit that runs finishes first.
  void Stop();
  bool StopRequested() const { return stop_.load(); }

 private:
  std::optional<std::string> ArrivalLoop();
  std::optional<std::string> KeyLoop();
  // A scanned label's refusal: not a label, or passed before (unless AllowReprogram); none
  // when it may start its unit. False when the list of passed labels cannot be read (end_
  // says why).
  bool LabelRefusal(const std::string& label, std::optional<std::string>& refusal);
  // The watch's next event, up to `timeoutMs`; false when it tells nothing on this system.
  bool Next(int timeoutMs);
  // One unit's run; false when the loop must stop before the next (end_ says why).
  bool RunOne(UnitDevice device);
  // Why the loop ends before its next unit when the operator asked for it (Stop, --units).
  std::optional<std::string> EndAsked() const;
  std::int64_t Elapsed() const;
  LoopEnd Ended(std::string ending);

  LoopOptions options_;
  Station& station_;
  RecordFile& record_;
  RunState& run_;
  LoopView& view_;
  std::unique_ptr<UnitWatch> watch_;
  PassedLabels passedLabels_;
  bool watching_ = true;
  LoopCounts counts_;
  std::int64_t startMs_ = 0;
  std::int64_t idleSince_ = 0;
  // What stopped the loop, once something did.
  LoopEnd end_;
  std::atomic<bool> stop_{false};
  // The station's figures (off without a file for them).
  std::unique_ptr<FiguresWriter> figures_;
};

}  // namespace burnbox
