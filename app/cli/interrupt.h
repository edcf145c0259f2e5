// Ctrl+C, SIGTERM and SIGHUP (a closed terminal or SSH session) during a console run. The
// library's calls cannot be cut short without leaving a chip half-written, so the first
// signal asks the run to stop where that is safe: the phase that runs finishes (every chip
// of it), no further phase or wait starts, and the run ends as interrupted. A second signal
// ends the program at once, with a warning that the unit is half-programmed. Output that
// cannot be written (a pipe whose reader is gone, a file past its size limit) never ends
// the program. On Windows Ctrl+Break counts as Ctrl+C; a console window that is closed
// stops the program at once, as a second Ctrl+C, since the system ends it a few seconds
// later whatever it does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

#include "app/run/signal_watch.h"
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

// What the console says on the first and on a second signal.
inline constexpr char kFirstSignalText[] =
    "interrupted: the phase that runs now finishes, so that no chip is left half-written, and "
    "no further phase starts. Press Ctrl+C again to stop at once (the unit is then left "
    "half-programmed).";
inline constexpr char kSecondSignalText[] =
    "stopped at once: the unit is half-programmed (a chip may hold part of its new firmware). "
    "Program it again before it leaves the station.";

}  // namespace burnbox::cli
