// The production loop of the two windows, on a thread of its own: the station's loop, with
// the window's key (or what is typed into it, for the scanning loop) and its loop view. The
// window shows each unit's run through its UpdateView calls and the loop through
// WindowLoopView's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/run/run_state.h"
#include "app/run/update_view.h"
#include "app/run/update_worker.h"
#include "app/screen/window_program.h"
#include "app/station/production_loop.h"
#include "app/station/record_file.h"
#include "app/station/unit_watch.h"

namespace burnbox {

// What a window shows of its loop beyond one unit's run. Each call comes from the loop's
// thread and returns once the window has handled it on its own thread.
class WindowLoopView {
 public:
  virtual ~WindowLoopView() = default;
  // Before the first unit, and once the last unit has gone: the window waits for the next.
  virtual void WaitForUnit(const LoopCounts& counts, std::int64_t elapsedMs) = 0;
  // A unit's run starts, with `totalPages` progress steps; the run's UpdateView calls follow.
  // `counts` and `elapsedMs`: as the window shows them now (the last unit's end, or the wait).
  virtual void UnitStarts(const UnitDevice& unit, std::int32_t totalPages, const LoopCounts& counts,
                          std::int64_t elapsedMs) = 0;
  // The scanning loop: a scanned label that starts no unit, and why; the loop waits for the
  // next scan.
  virtual void ScanRefused(const std::string& label, const std::string& reason) = 0;
  // The unit's run has ended (after its EndUpdate) and is counted.
  virtual void UnitEnded(const UnitDevice& unit, ResultCode result, const LoopCounts& counts,
                         std::int64_t elapsedMs) = 0;
  // The loop cannot go on: the settings or a file changed into ones the check refuses,
  // device arrivals cannot be watched, or the record cannot be written. `exitStatus` is the
  // program's, `reason` says why.
  virtual void LoopStopped(int exitStatus, const std::string& reason) = 0;
  // The loop ended as asked (Stop), with nothing running: the summary.
  virtual void LoopEnded(const LoopCounts& counts, std::int64_t elapsedMs) = 0;
};

struct WindowLoopJob {
  LoopTrigger trigger = LoopTrigger::kArrival;
  std::string selector;  // the operator's device; empty: any, one unit at a time
  // The prepared station that the units are programmed from.
  std::shared_ptr<Station> station;
  // The window's run state (set anew for each unit), the view of a unit's run and the
  // worker's waits.
  RunState* run = nullptr;
  UpdateView* unitView = nullptr;
  std::function<void(std::chrono::milliseconds)> pause;
  // The production record that each unit's line is appended to (--record); empty: none.
  std::string recordFile;
  // Where the station's figures go (--metrics); empty: the station file's MetricsFile=.
  std::string metricsFile;
  WindowLoopView* view = nullptr;
};

// A loop's job from what its window prepared and the window's unit job (its run state, its
// view and its waits). The window adds its trigger, device, record file and itself as the
// loop's view.
WindowLoopJob LoopJobFrom(const PreparedRun& prepared, const UpdateJob& unit);

class WindowLoop {
 public:
  explicit WindowLoop(WindowLoopJob job);
  ~WindowLoop();
  WindowLoop(const WindowLoop&) = delete;
  WindowLoop& operator=(const WindowLoop&) = delete;

  // The loop's thread: runs until Stop, or until the loop cannot go on.
  void Run();

  // From the window's thread. The operator's key: with the key trigger, the next unit
  // starts (ignored while a unit runs).
  void Press();
  // From the window's thread: what was typed into the window (a scanner types each label and
  // its ending, CR, LF or tab, as a keyboard does), for the scanning loop's scans. Only what
  // is typed while the loop waits for a scan counts: from the start, and from the moment a
  // unit's result is on screen, until the next unit starts. What comes while a unit runs is
  // dropped, and so is a scan half typed when a unit starts.
  void Typed(std::string_view text);
  // Whether what is typed now counts (see Typed).
  bool TakesScans() const;
  // Ends the loop once it waits for a unit; a unit that runs finishes first.
  void Stop();

 private:
  class View;

  WindowLoopJob job_;
  RecordFile record_;
  std::unique_ptr<View> view_;
  std::unique_ptr<ProductionLoop> loop_;
};

}  // namespace burnbox
