// SIGINT, SIGTERM and SIGHUP (Ctrl+C in the terminal that started the window, a service
// manager's stop, a closed session) for the window. In the production loop the first one
// lets the unit that runs finish and be recorded, and then ends the window; otherwise, and
// for a second one, the program ends at once, as the signal's own action always ended it.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "app/run/signal_watch.h"

namespace burnbox {

class StopSignals {
 public:
  // Takes the signals over; first thing in main, before any thread starts.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // From now on the first signal calls `onFirst` on `receiver`'s thread; until Unroute,
  // which the receiver calls before it goes.
  static void Route(QObject* receiver, std::function<void()> onFirst);
  static void Unroute(const QObject* receiver);

  // What the watch's thread does with the `count`th signal: the first goes to the receiver,
  // if one is routed; any other ends the program as `signal`'s default action does.
  static void Deliver(int signal, int count);

 private:
  std::unique_ptr<SignalWatch> watch_;
};

// What the window says on standard error on the first signal, and on a second.
inline constexpr char kLoopSignalWindowText[] =
    "interrupted: the unit that runs finishes and is recorded, then the window ends. Another "
    "signal stops at once (the unit is then left half-programmed).";
inline constexpr char kSecondSignalWindowText[] =
    "stopped at once: a unit that was running is half-programmed (a chip may hold part of "
    "its new firmware). Program it again before it leaves the station.";

}  // namespace burnbox
