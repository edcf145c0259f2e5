#include "app/screen/window_loop.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "app/run/exit_status.h"
#include "app/settings/simulator_scenario.h"
#include "app/station/unit_label.h"

namespace burnbox {

// The station's loop as the window shows it; the operator's key comes through Press, what is
// typed into the window through Typed.
class WindowLoop::View : public LoopView {
 public:
  explicit View(const WindowLoopJob& job) : job_(job) {}

  void Typed(std::string_view text) {
    {
      const std::lock_guard lock(mutex_);
      if (!takesScans_) {
        return;  // a unit runs: nothing typed now starts the next one
      }
      scans_.Feed(text);
    }
    changed_.notify_all();
  }

  bool TakesScans() {
    const std::lock_guard lock(mutex_);
    return takesScans_;
  }

  Key WaitForScan(std::string& label) override {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (std::optional<std::string> scan = scans_.Next()) {
        label = std::move(*scan);
        return Key::kPressed;
      }
      if (woken_) {
        woken_ = false;
        return Key::kWoken;
      }
      changed_.wait(lock);
    }
  }

  void ScanRefused(const std::string& label, const std::string& reason) override {
    job_.view->ScanRefused(label, reason);
  }

  void DropTypeAhead() override {
    // The unit's result is on screen: from now on what is typed counts.
    const std::lock_guard lock(mutex_);
    scans_.Clear();
    takesScans_ = true;
  }

  void Press() {
    {
      const std::lock_guard lock(mutex_);
      pressed_ = true;
    }
    changed_.notify_all();
  }

  Key WaitForKey() override {
    // A press that came while the last unit's end was still being shown counts: the window
    // took it only once nothing ran.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pressed_ || woken_; });
    if (woken_) {
      woken_ = false;
      return Key::kWoken;
    }
    pressed_ = false;
    return Key::kPressed;
  }

  void RecordNote(const std::string& note) override {
    std::fprintf(stderr, "burnbox: %s\n", note.c_str());
  }

  void FiguresNote(const std::string& note) override {
    std::fprintf(stderr, "burnbox: %s\n", note.c_str());
  }

  void WakeKeyWait() override {
    {
      const std::lock_guard lock(mutex_);
      woken_ = true;
    }
    changed_.notify_all();
  }

  void WaitForUnit(const LoopCounts& counts, std::int64_t elapsedMs) override {
    shownCounts_ = counts;
    shownElapsedMs_ = elapsedMs;
    job_.view->WaitForUnit(counts, elapsedMs);
  }

  void UnitStarts(const UnitDevice* unit, std::int32_t totalPages) override {
    {
      // What is typed from now until the unit's result is on screen is dropped, and so is
      // what was typed of a next scan.
      const std::lock_guard lock(mutex_);
      takesScans_ = false;
      scans_.Clear();
    }
    job_.view->UnitStarts(unit != nullptr ? *unit : UnitDevice{}, totalPages, shownCounts_,
                          shownElapsedMs_);
  }

  void RunWorker(RunState& /*run*/, UnitRecord& /*record*/, const Update& update) override {
    update(*job_.unitView, {job_.pause, {}});
  }

  void UnitEnded(const UnitDevice& unit, ResultCode result, const LoopCounts& counts,
                 std::int64_t elapsedMs) override {
    shownCounts_ = counts;
    shownElapsedMs_ = elapsedMs;
    job_.view->UnitEnded(unit, result, counts, elapsedMs);
  }

  void LoopEnded(const LoopEnd& end) override {
    if (end.exitStatus != 0) {
      job_.view->LoopStopped(end.exitStatus, end.problem);
    } else {
      job_.view->LoopEnded(end.counts, end.elapsedMs);
    }
  }

 private:
  const WindowLoopJob& job_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool pressed_ = false;
  bool woken_ = false;
  ScanInput scans_;
  bool takesScans_ = true;
  // The counts as the window shows them, from the loop's thread only.
  LoopCounts shownCounts_;
  std::int64_t shownElapsedMs_ = 0;
};

WindowLoopJob LoopJobFrom(const PreparedRun& prepared, const UpdateJob& unit) {
  WindowLoopJob job;
  job.station = prepared.station;
  job.run = unit.run;
  job.unitView = unit.view;
  job.pause = unit.pause;
  return job;
}

WindowLoop::WindowLoop(WindowLoopJob job) : job_(std::move(job)) {
  view_ = std::make_unique<View>(job_);
  LoopOptions options;
  options.trigger = job_.trigger;
  options.selector = job_.selector;
  options.scenario = ActiveScenario();
  options.metricsFile = job_.metricsFile;
  loop_ = std::make_unique<ProductionLoop>(std::move(options), *job_.station, record_, *job_.run,
                                           *view_);
}

WindowLoop::~WindowLoop() = default;

void WindowLoop::Press() {
  view_->Press();
}

void WindowLoop::Typed(std::string_view text) {
  view_->Typed(text);
}

bool WindowLoop::TakesScans() const {
  return view_->TakesScans();
}

void WindowLoop::Stop() {
  loop_->Stop();
}

void WindowLoop::Run() {
  if (!job_.recordFile.empty()) {
    // Opened once, before the first unit: a station that cannot keep its record programs
    // nothing.
    std::string error;
    if (!record_.Open(job_.recordFile, error)) {
      job_.view->LoopStopped(kExitCannotCreate, error);
      return;
    }
    if (const std::optional<std::string> clash =
            RecordClash(*job_.station, job_.recordFile, ActiveScenario())) {
      record_.Close();
      job_.view->LoopStopped(kExitCannotCreate, *clash);
      return;
    }
  }
  static_cast<void>(loop_->Run());
}

}  // namespace burnbox
