/*
 * Takes one unit from a fresh run state to its appended record line. RunUnit fills in the line's
 * first entries, then gives the host a callback that builds the view, the guard and the job and
 * runs the worker to its end. The result is read from the run state once the host returns. The
 * worker and the front end share the line, so each access to it goes through UnitRecord's mutex.
 */
#include "app/station/unit_run.h"

#include <thread>
#include <utility>

#include "app/run/update_worker.h"
#include "app/station/record_view.h"
#include "app/station/unit_guard.h"
#include "base/utf8.h"

namespace burnbox {

// A StopAtOnce from another thread waits until `change` is done, so it appends no half-made entry.
void UnitRecord::Change(const std::function<void(RunRecord&)>& change) {
  const flashlink::MutexLock lock(mutex_);
  change(record_);
}

// The closing entries and the append share one lock, so the worker cannot alter the line between
// them. Without a record file this succeeds.
bool UnitRecord::StopAtOnce(std::int32_t steps, std::string& error) {
  const flashlink::MutexLock lock(mutex_);
  record_.Interrupted(true);
  record_.Finish(std::chrono::system_clock::now(), kResultInterrupted, steps);
  return file_ == nullptr || file_->Append(record_, error);
}

bool UnitRecord::Append(std::string& error) {
  const flashlink::MutexLock lock(mutex_);
  return file_ == nullptr || file_->Append(record_, error);
}

RunRecord UnitRecord::Line() const {
  const flashlink::MutexLock lock(mutex_);
  return record_;
}

UnitOutcome RunUnit(const Station& station, RunState& run, const UnitDevice* device, UnitHost& host,
                    RecordFile& record, const std::string& scenario, UnitWatch* watch) {
  // First, since the host and the line both take run.totalPages from the state it leaves.
  station.FreshRun(run);
  host.UnitStarts(device, run.totalPages);
  UnitRecord line(&record);
  line.Change([&](RunRecord& entry) {
    if (device != nullptr) {
      entry.Unit(device->number, device->node, device->serial, device->port);
    }
    entry.Trace(station.Trace(device != nullptr ? device->unitId : station.SingleRunLabel()));
    entry.Notes(station.Notes());
    entry.Start(std::chrono::system_clock::now(), flashlink::Utf8FromPath(station.SettingsFile()),
                scenario, run.totalPages);
    entry.Images(station.Images());
  });
  // The callback holds the line and the run by reference, so RunWorker may return only when the
  // worker is through with them.
  host.RunWorker(run, line, [&](UpdateView& shown, UnitWaits waits) {
    // The record takes in what the worker tells on the way, then hands it on to the view.
    RecordView recorded(shown, run, line);
    // Every phase reaches the device the unit began on, or the unit ends.
    const bool touchDevice = run.iapParam.interfaceType == 1 && !run.iapParam.viaBridge;
    // Lives as long as the worker's call, as the job keeps a pointer to it. It is destroyed before
    // `recorded`, to which it writes its message.
    UnitGuard guard(watch, device, touchDevice, recorded);
    UpdateJob job = station.Job(run, recorded);
    job.device = &guard;
    job.pause = std::move(waits.pause);
    if (!job.pause) {
      job.pause = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
    }
    job.stopRequested = std::move(waits.stopRequested);
    UpdateWorker(&job);
  });
  UnitOutcome outcome;
  outcome.result = run.result.load();
  outcome.recorded = line.Append(outcome.recordError);
  outcome.recordNote = record.Note();
  return outcome;
}

}  // namespace burnbox
