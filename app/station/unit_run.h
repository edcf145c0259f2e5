// One unit's run, the same for every front end: a fresh run state, the record line begun
// (the unit, the notes, the settings, the checked images), the update worker on the
// station's job with the record's view in front of the front end's, and the line appended to
// the record. The front end says how the run is shown and on which thread the worker runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/run/run_state.h"
#include "app/run/update_view.h"
#include "app/station/record_file.h"
#include "app/station/run_record.h"
#include "app/station/station.h"
#include "app/station/unit_watch.h"
#include "base/annotated_mutex.h"

namespace burnbox {

// The record line of the unit that runs. The worker's thread writes it (through the record's
// view) while the front end may stop the unit at once from its own.
class UnitRecord {
 public:
  explicit UnitRecord(RecordFile* file) : file_(file) {}

  // Runs `change` on the line, under its lock.
  void Change(const std::function<void(RunRecord&)>& change);
  // The operator stopped the unit at once, in the middle of a phase: the line says so
  // (half-programmed, after `steps` progress steps) and is appended now, since the program
  // ends right after. False with `error` set when the append failed.
  [[nodiscard]] bool StopAtOnce(std::int32_t steps, std::string& error);
  // Appends the line; false with `error` set.
  [[nodiscard]] bool Append(std::string& error);
  // The line as it stands.
  RunRecord Line() const;

 private:
  mutable flashlink::Mutex mutex_;
  RunRecord record_ FL_GUARDED_BY(mutex_);
  RecordFile* file_;
};

// The worker's waits and its stop, as the front end gives them: the pause after the boot code
// and before the recalibration, and whether the operator asked the run to stop.
struct UnitWaits {
  std::function<void(std::chrono::milliseconds)> pause;
  std::function<bool()> stopRequested;
};

// How a front end shows a unit's run.
class UnitHost {
 public:
  // Runs the update: a call that takes the view that shows the run (the record's view goes
  // in front of it) and the worker's waits, and returns at the run's end.
  using Update = std::function<void(UpdateView& shown, UnitWaits waits)>;

  virtual ~UnitHost() = default;
  // The unit's run starts on `run`, ready for it, with `totalPages` progress steps; `unit`:
  // the loop's unit (null for a single run). RunWorker follows.
  virtual void UnitStarts(const UnitDevice* /*unit*/, std::int32_t /*totalPages*/) {}
  // Shows the unit's run on `run` and calls `update` on whichever thread the front end
  // runs its worker on; returns once the run has ended. `record`: the unit's line, for a
  // front end that stops a unit at once.
  virtual void RunWorker(RunState& run, UnitRecord& record, const Update& update) = 0;
};

// What one unit's run came to.
struct UnitOutcome {
  ResultCode result = 0;
  bool recorded = true;     // its record line was written (or no record is kept)
  std::string recordError;  // why it was not
  std::string recordNote;   // what the append found to say (the record made anew)
};

// One unit's run on `station`, shown by `host`, its line appended to `record`. `device`: the
// loop's unit (null for a single run). `watch`: the loop's device watch (null: a single run,
// which watches for itself where it can), which holds the unit to its device (UnitGuard).
// `scenario`: the simulator's, named in the record.
UnitOutcome RunUnit(const Station& station, RunState& run, const UnitDevice* device, UnitHost& host,
                    RecordFile& record, const std::string& scenario, UnitWatch* watch = nullptr);

}  // namespace burnbox
