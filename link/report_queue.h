// Input reports received by the reader thread, oldest first, until the caller takes them.
// Its lock is the one that the reader thread and the library's caller share, and the only
// lock of the link that anybody waits on: the reader pushes, the caller takes and discards,
// each holding it only for the list operation. (The hidraw backend's lock covers its table
// of open handles and is never held across a call that can block.)
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "base/annotated_mutex.h"
#include "link/clock.h"

namespace flashlink {

using Report = std::vector<std::uint8_t>;

class ReportQueue {
 public:
  // Adds a report at the newest end and wakes a waiting caller.
  void Push(Report report);
  // The oldest report, waiting until `deadline` on `clock` for one to come.
  std::optional<Report> TakeOldest(Clock& clock, Millis deadline);
  // The same, but the wait also ends (with nothing) once `giveUp()` holds; whoever makes it
  // hold calls Notify afterwards.
  std::optional<Report> TakeOldest(Clock& clock, Millis deadline,
                                   const std::function<bool()>& giveUp);
  void Flush();
  std::size_t Size();

  // Waits on the queue's signal until `done()` holds or `deadline` passes; `Notify` gives
  // the signal. The reader uses this to say that it has ended.
  bool WaitFor(Clock& clock, Millis deadline, const std::function<bool()>& done);
  void Notify();
  // A pause on `clock` that ends early, on the queue's signal, once `stop()` holds.
  void PauseUnless(Clock& clock, Millis duration, const std::function<bool()>& stop);

 private:
  Mutex lock_;
  std::condition_variable arrived_;
  std::deque<Report> reports_ FL_GUARDED_BY(lock_);
};

}  // namespace flashlink
