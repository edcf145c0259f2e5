#include "app/window_loop.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "app/exit_status.h"
#include "app/record_view.h"
#include "app/simulator_scenario.h"
#include "base/posix_compat.h"

namespace burnbox {

namespace {

// A wait for the next arrival is cut into rounds of this length at most, so that the settle
// time of a unit that went is looked at.
constexpr int kWaitRoundMs = 60000;

}  // namespace

WindowLoopJob LoopJobFrom(const PreparedRun& prepared, const PreflightResult& check,
                          const UpdateJob& unit, const RunState& run) {
  WindowLoopJob job;
  job.unit = unit;
  job.iapParam = run.iapParam;
  job.settingsFile = prepared.settingsFile;
  job.stamps = prepared.stamps;
  job.notes = prepared.notes;
  job.images = RecordedImages(check.files);
  return job;
}

WindowLoop::WindowLoop(WindowLoopJob job) : job_(std::move(job)) {}

WindowLoop::~WindowLoop() {
  if (recordFd_ >= 0) {
    ::close(recordFd_);
  }
}

bool WindowLoop::Stopping() {
  const std::lock_guard lock(mutex_);
  return stop_;
}

void WindowLoop::Press() {
  {
    const std::lock_guard lock(mutex_);
    pressed_ = true;
  }
  woken_.notify_all();
}

void WindowLoop::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  woken_.notify_all();
  static_cast<void>(FlashlinkWatchWake());
}

int WindowLoop::SetupStatus() const {
  return setupStatus_;
}

bool WindowLoop::WaitForKey() {
  // A press that came while the last unit's end was still being shown counts: the window
  // took it only once nothing ran.
  std::unique_lock lock(mutex_);
  woken_.wait(lock, [this] { return pressed_ || stop_; });
  pressed_ = false;
  return !stop_;
}

void WindowLoop::Run() {
  LoopView& view = *job_.view;
  const bool byKey = job_.trigger == LoopTrigger::kKey;
  if (!job_.recordFile.empty()) {
    // Opened once, before the first unit: a station that cannot keep its record programs
    // nothing.
    std::string error;
    recordFd_ = OpenForAppend(job_.recordFile, error, "record file");
    if (recordFd_ < 0) {
      setupStatus_ = kExitCannotCreate;
      view.LoopStopped(setupStatus_, error);
      return;
    }
  }
  UnitWatch watch(job_.selector, SettleTimeMs(-1, job_.iapParam.viaBridge));
  bool watching = watch.Start();
  if (!watching && (!byKey || !watch.Listed())) {
    // A key loop does without the watch, which only names its device.
    setupStatus_ = kExitWatchUnavailable;
    view.LoopStopped(setupStatus_, "device arrivals cannot be watched: " + watch.Problem());
    return;
  }
  startMs_ = watchNow_ = watch.Now();
  view.WaitForUnit(counts_, 0);
  for (;;) {
    if (Stopping()) {
      view.LoopEnded(counts_, Elapsed());
      return;
    }
    if (byKey) {
      if (!WaitForKey()) {
        view.LoopEnded(counts_, Elapsed());
        return;
      }
      // What came and went while the operator changed the board.
      while (watching && watch.Next(0)) {
        const std::int32_t kind = watch.LastKind();
        if (kind == kFlashlinkWatchTimedOut || kind == kFlashlinkWatchWoken) {
          break;
        }
      }
      watchNow_ = std::max(watchNow_, watch.Now());
      if (!RunUnit(watch.SelectedUnit().value_or(UnitDevice{}), watching ? &watch : nullptr)) {
        return;
      }
      continue;
    }
    if (watch.ForgetGoneUnits()) {
      view.WaitForUnit(counts_, Elapsed());  // the last unit has gone
    }
    if (const std::optional<UnitDevice> unit = watch.NextUnit()) {
      watch.Take(*unit);
      if (!RunUnit(*unit, &watch)) {
        return;
      }
      // A stop asked for during the unit is seen before the next wait: the unit's end took
      // the watch's wake-up in.
      continue;
    }
    if (!watch.Next(static_cast<int>(watch.WaitLimit(kWaitRoundMs)))) {
      setupStatus_ = kExitWatchUnavailable;
      view.LoopStopped(setupStatus_, "device arrivals cannot be watched: " + watch.Problem());
      return;
    }
    watchNow_ = watch.Now();
  }
}

bool WindowLoop::RunUnit(UnitDevice unit, UnitWatch* watch) {
  RunState& run = *job_.unit.run;
  if (job_.stamps.Changed()) {
    // Checked again before the unit; a refusal stops the loop before any device is touched.
    PreparedRun again = CheckWindowRun(job_.settingsFile, run, std::string());
    if (!again.check.Passed()) {
      // The record says why the line stopped, as the console's does.
      RunRecord refused;
      refused.Notes(again.notes);
      const WallTime now = std::chrono::system_clock::now();
      refused.Start(now, job_.settingsFile.string(), ActiveScenario(), 0);
      refused.Images(RecordedImages(again.check.files));
      refused.Refused(again.check.reason, again.check.exitStatus);
      refused.Finish(now, 0, 0);
      setupStatus_ = again.check.exitStatus;
      static_cast<void>(WriteRecord(refused));  // the refusal is what the window shows
      job_.view->LoopStopped(setupStatus_, again.check.reason);
      return false;
    }
    job_.iapParam = run.iapParam;
    job_.stamps = std::move(again.stamps);
    job_.unit.phases = again.phases;
    job_.unit.lastPageMustConfirm = again.lastPageMustConfirm;
    job_.notes = std::move(again.notes);
    check_ = std::move(again.check);
    UseCheckedImages(check_, job_.unit);
    job_.images = RecordedImages(check_.files);
  }
  // Nothing of the last unit's run carries over.
  run.iapParam = job_.iapParam;
  run.result.store(0);
  run.progressSteps.store(0);
  run.unconfirmedLastPages.clear();
  run.phaseFile.clear();
  unit.number = counts_.Units() + 1;
  RunRecord record;
  record.Unit(unit.number, unit.node, unit.serial, unit.port);
  record.Notes(job_.notes);
  record.Start(std::chrono::system_clock::now(), job_.settingsFile.string(), ActiveScenario(),
               run.totalPages);
  record.Images(job_.images);
  job_.view->UnitStarts(unit, run.totalPages);
  // The window shows the run; the record takes in what the worker tells on the way.
  UpdateJob recorded = job_.unit;
  RecordView recordView(*job_.unit.view, run, record);
  recorded.view = &recordView;
  UpdateWorker(&recorded);
  const ResultCode result = run.result.load();
  (result > 0 ? counts_.passed : counts_.failed) += 1;
  // What came and went during the run, and the clock at its end.
  if (watch != nullptr && watch->Next(0)) {
    watchNow_ = std::max(watchNow_, watch->Now());
  }
  job_.view->UnitEnded(unit, result, counts_, Elapsed());
  if (!WriteRecord(record)) {
    return false;
  }
  return true;
}

bool WindowLoop::WriteRecord(const RunRecord& record) {
  if (recordFd_ < 0) {
    return true;
  }
  std::string error;
  if (AppendLine(recordFd_, JsonLine(record.ToJson()), error)) {
    return true;
  }
  // A station whose record cannot be written stops before its next unit: its units would
  // pass unrecorded. (A loop that stops already says why.)
  if (setupStatus_ == 0) {
    setupStatus_ = kExitCannotCreate;
    job_.view->LoopStopped(setupStatus_, error + " (" + job_.recordFile + ")");
  }
  return false;
}

}  // namespace burnbox
