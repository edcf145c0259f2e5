#include "link/report_queue.h"

#include <utility>

namespace flashlink {

void ReportQueue::Push(Report report) {
  {
    MutexLock guard(lock_);
    reports_.push_back(std::move(report));
  }
  arrived_.notify_all();
}

std::optional<Report> ReportQueue::TakeOldest(Clock& clock, Millis deadline) {
  return TakeOldest(clock, deadline, [] { return false; });
}

std::optional<Report> ReportQueue::TakeOldest(Clock& clock, Millis deadline,
                                              const std::function<bool()>& giveUp) {
  MutexLock guard(lock_);
  // The wake-up of a report pushed between the check and the wait is not lost: the
  // check runs under the lock that Push takes.
  TimedWait wait(deadline);
  while (reports_.empty() && !giveUp()) {
    if (!clock.WaitRound(guard, arrived_, wait)) {
      break;  // the deadline passed
    }
  }
  if (reports_.empty()) {
    return std::nullopt;
  }
  Report oldest = std::move(reports_.front());
  reports_.pop_front();
  return oldest;
}

void ReportQueue::Flush() {
  MutexLock guard(lock_);
  reports_.clear();
}

std::size_t ReportQueue::Size() {
  MutexLock guard(lock_);
  return reports_.size();
}

bool ReportQueue::WaitFor(Clock& clock, Millis deadline, const std::function<bool()>& done) {
  MutexLock guard(lock_);
  return clock.WaitUntil(guard, arrived_, deadline, done);
}

void ReportQueue::PauseUnless(Clock& clock, Millis duration, const std::function<bool()>& stop) {
  MutexLock guard(lock_);
  // Whether it ran its full length matters to nobody: the caller's next step asks the link.
  clock.PauseUnless(guard, arrived_, duration, stop);
}

void ReportQueue::Notify() {
  { MutexLock guard(lock_); }
  arrived_.notify_all();
}

}  // namespace flashlink
