#include "app/window_loop.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace burnbox {

namespace {

// A wait for the next arrival is cut into rounds of this length at most, so that the settle
// time of a unit that went is looked at.
constexpr int kWaitRoundMs = 60000;

}  // namespace

WindowLoop::WindowLoop(WindowLoopJob job) : job_(std::move(job)) {}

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
      return;
    }
    if (byKey) {
      if (!WaitForKey()) {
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
      setupStatus_ = again.check.exitStatus;
      job_.view->LoopStopped(setupStatus_, again.check.reason);
      return false;
    }
    job_.iapParam = run.iapParam;
    job_.stamps = std::move(again.stamps);
    job_.unit.phases = again.phases;
    job_.unit.lastPageMustConfirm = again.lastPageMustConfirm;
    check_ = std::move(again.check);
    UseCheckedImages(check_, job_.unit);
  }
  // Nothing of the last unit's run carries over.
  run.iapParam = job_.iapParam;
  run.result.store(0);
  run.progressSteps.store(0);
  run.unconfirmedLastPages.clear();
  run.phaseFile.clear();
  unit.number = counts_.Units() + 1;
  job_.view->UnitStarts(unit, run.totalPages);
  UpdateWorker(&job_.unit);
  const ResultCode result = run.result.load();
  (result > 0 ? counts_.passed : counts_.failed) += 1;
  // What came and went during the run, and the clock at its end.
  if (watch != nullptr && watch->Next(0)) {
    watchNow_ = std::max(watchNow_, watch->Now());
  }
  job_.view->UnitEnded(unit, result, counts_, Elapsed());
  return true;
}

}  // namespace burnbox
