#include "app/screen/window_loop.h"

#include <cstdio>
#include <utility>

#include "app/run/exit_status.h"
#include "app/settings/simulator_scenario.h"

namespace burnbox {

// The station's loop as the window shows it; the operator's key comes through Press.
class WindowLoop::View : public LoopView {
 public:
  explicit View(const WindowLoopJob& job) : job_(job) {}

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

  void WakeKeyWait() override {
    {
      const std::lock_guard lock(mutex_);
      woken_ = true;
    }
    changed_.notify_all();
  }

  void WaitForUnit(const LoopCounts& counts, std::int64_t elapsedMs) override {
    job_.view->WaitForUnit(counts, elapsedMs);
  }

  void UnitStarts(const UnitDevice* unit, std::int32_t totalPages) override {
    job_.view->UnitStarts(unit != nullptr ? *unit : UnitDevice{}, totalPages);
  }

  void RunWorker(RunState& /*run*/, UnitRecord& /*record*/, const Update& update) override {
    update(*job_.unitView, {job_.pause, {}});
  }

  void UnitEnded(const UnitDevice& unit, ResultCode result, const LoopCounts& counts,
                 std::int64_t elapsedMs) override {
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
  loop_ = std::make_unique<ProductionLoop>(std::move(options), *job_.station, record_, *job_.run,
                                           *view_);
}

WindowLoop::~WindowLoop() = default;

void WindowLoop::Press() {
  view_->Press();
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
