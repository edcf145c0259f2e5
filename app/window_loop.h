// The production loop of the two windows, on a thread of its own: it waits for the next
// unit (the selected device's arrival, or the operator's key), runs the update on it as a
// single run does (UpdateWorker: a new library object, so nothing of the last unit carries
// over), counts it, and waits until the unit has gone before it takes the next. The window
// shows each unit's run through its UpdateView calls and the loop through LoopView's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/run_record.h"
#include "app/run_state.h"
#include "app/station_loop.h"
#include "app/update_worker.h"
#include "app/window_program.h"

namespace burnbox {

// What a window shows of its loop beyond one unit's run. Each call comes from the loop's
// thread and returns once the window has handled it on its own thread.
class LoopView {
 public:
  virtual ~LoopView() = default;
  // Before the first unit, and once the last unit has gone: the window waits for the next.
  virtual void WaitForUnit(const LoopCounts& counts, std::int64_t elapsedMs) = 0;
  // A unit's run starts, with `totalPages` progress steps; the run's UpdateView calls follow.
  virtual void UnitStarts(const UnitDevice& unit, std::int32_t totalPages) = 0;
  // The unit's run has ended (after its EndUpdate) and is counted.
  virtual void UnitEnded(const UnitDevice& unit, ResultCode result, const LoopCounts& counts,
                         std::int64_t elapsedMs) = 0;
  // The loop cannot go on: the settings or a file changed into ones the check refuses, or
  // device arrivals cannot be watched. `exitStatus` is the program's, `reason` says why.
  virtual void LoopStopped(int exitStatus, const std::string& reason) = 0;
  // The loop ended as asked (Stop), with nothing running: the summary.
  virtual void LoopEnded(const LoopCounts& counts, std::int64_t elapsedMs) = 0;
};

// The exit status of a loop whose system tells no device arrivals (EX_UNAVAILABLE).
inline constexpr int kExitWatchUnavailable = 69;

struct WindowLoopJob {
  LoopTrigger trigger = LoopTrigger::kArrival;
  std::string selector;  // the operator's device; empty: any, one unit at a time
  // The unit's job: phases, images, waits, view; its run state is the window's, set anew
  // for each unit from `iapParam` (the settings' parameter record).
  UpdateJob unit;
  CIIapParam iapParam;
  // The checked settings, for the check again when a file changed.
  std::filesystem::path settingsFile;
  FileStamps stamps;
  // What the settings and the check gave to note, and the checked images, for each unit's
  // record.
  std::vector<std::string> notes;
  std::vector<RecordedImage> images;
  // The production record that each unit's line is appended to (--record); empty: none.
  std::string recordFile;
  LoopView* view = nullptr;
};

// A loop's job from what its window prepared: the checked settings and files (`check` holds
// them once the window has taken them out of `prepared`), the unit's job and the parameter
// record of `run`. The window adds its trigger, device, record file and itself as the view.
WindowLoopJob LoopJobFrom(const PreparedRun& prepared, const PreflightResult& check,
                          const UpdateJob& unit, const RunState& run);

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
  // Ends the loop once it waits for a unit; a unit that runs finishes first.
  void Stop();
  // The check's outcome that the loop works with (the window's first, or a later one).
  int SetupStatus() const;

 private:
  bool WaitForKey();
  // False when the loop must stop (a refused check, a record that cannot be written).
  // `watch`: the arrivals, when watched.
  bool RunUnit(UnitDevice unit, UnitWatch* watch);
  // Appends the unit's line to the record, if one is kept; false when that fails.
  bool WriteRecord(const RunRecord& record);
  bool Stopping();
  std::int64_t Elapsed() const { return watchNow_ - startMs_; }

  WindowLoopJob job_;
  // The check of settings and files that changed since the window's; its private copies are
  // what the units are programmed from.
  PreflightResult check_;
  LoopCounts counts_;
  std::int64_t startMs_ = 0;
  std::int64_t watchNow_ = 0;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool stop_ = false;
  bool pressed_ = false;
  int setupStatus_ = 0;
  int recordFd_ = -1;
};

}  // namespace burnbox
