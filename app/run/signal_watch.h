// The signals that would end a program silently (SIGINT, SIGTERM, SIGHUP; on Windows the
// console's Ctrl+C, Ctrl+Break and close), heard on a thread of the watch's own, so that a
// program can end where that is safe: never in the middle of a chip.
#pragma once

#include <functional>
#include <thread>

namespace burnbox {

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

}  // namespace burnbox
