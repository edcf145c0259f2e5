// Ctrl+C, SIGTERM and SIGHUP (a closed terminal or SSH session) during a console run. The
// library's calls cannot be cut short without leaving a chip half-written, so the first
// signal asks the run to stop where that is safe: the phase that runs finishes (every chip
// of it), no further phase or wait starts, and the run ends as interrupted. A second signal
// ends the program at once, with a warning that the unit is half-programmed. Output that
// cannot be written (a pipe whose reader is gone, a file past its size limit) never ends
// the program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

#include "base/annotated_mutex.h"

namespace burnbox::cli {

// The operator's request to stop, and the worker's waits that it cuts short.
class StopRequest {
 public:
  void Request();
  bool Requested() const;
  // Waits `wait`, or less once a stop is asked for.
  void Pause(std::chrono::milliseconds wait);

 private:
  mutable flashlink::Mutex mutex_;
  std::condition_variable changed_;
  bool requested_ FL_GUARDED_BY(mutex_) = false;
};

// Output that cannot be written fails the write instead of ending the program: SIGPIPE (a
// pipe whose reader is gone: `| head`, or `| tee` ended by the same Ctrl+C) and SIGXFSZ (a
// file past the size limit) are ignored for the rest of the program's life. First thing
// in main, before any thread starts. Nothing to do on Windows, which has neither.
void IgnoreOutputSignals();

// Takes SIGINT, SIGTERM and SIGHUP away from their default action (ending the program
// silently) for the rest of the program's life: they are blocked in the calling thread, and
// so in every thread started after it (make it before any other), and read on a thread of
// the watch's own, which calls `onSignal` with the signal and how many of the three came so
// far (1, 2, ...).
// They stay blocked after the watch is gone, so that one that comes while the program
// ends cannot cut its record short. On Windows the console's Ctrl+C and Ctrl+Break come as
// SIGINT and its close as SIGTERM, through a console control handler, whose calls come on
// threads of the system's own; they are swallowed after the watch is gone, as above.
class SignalWatch {
 public:
  explicit SignalWatch(std::function<void(int signal, int count)> onSignal);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // False when the signals could not be taken over (they keep their default action).
  bool Active() const { return active_; }

 private:
  void Watch();

  std::function<void(int, int)> onSignal_;
  bool active_ = false;
  int signalFd_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
};

// What the console says on the first and on a second signal.
inline constexpr char kFirstSignalText[] =
    "interrupted: the phase that runs now finishes, so that no chip is left half-written, and "
    "no further phase starts. Press Ctrl+C again to stop at once (the unit is then left "
    "half-programmed).";
inline constexpr char kSecondSignalText[] =
    "stopped at once: the unit is half-programmed (a chip may hold part of its new firmware). "
    "Program it again before it leaves the station.";

}  // namespace burnbox::cli
