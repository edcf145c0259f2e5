#include "link/report_queue.h"

#include <utility>

namespace flashlink {

void ReportQueue::Push(Report report) {
  {
    std::lock_guard guard(lock_);
    reports_.push_back(std::move(report));
  }
  arrived_.notify_all();
}

std::optional<Report> ReportQueue::TakeOldest(Clock& clock, Millis deadline) {
  return TakeOldest(clock, deadline, [] { return false; });
}

std::optional<Report> ReportQueue::TakeOldest(Clock& clock, Millis deadline,
                                              const std::function<bool()>& giveUp) {
  std::unique_lock guard(lock_);
  // The wake-up of a report pushed between the check and the wait is not lost: the
  // check runs under the lock that Push takes.
  if (!clock.WaitUntil(guard, arrived_, deadline,
                       [this, &giveUp] { return !reports_.empty() || giveUp(); }) ||
      reports_.empty()) {
    return std::nullopt;
  }
  Report oldest = std::move(reports_.front());
  reports_.pop_front();
  return oldest;
}

void ReportQueue::Flush() {
  std::lock_guard guard(lock_);
  reports_.clear();
}

std::size_t ReportQueue::Size() {
  std::lock_guard guard(lock_);
  return reports_.size();
}

bool ReportQueue::WaitFor(Clock& clock, Millis deadline, const std::function<bool()>& done) {
  std::unique_lock guard(lock_);
  return clock.WaitUntil(guard, arrived_, deadline, done);
}

void ReportQueue::Notify() {
  { std::lock_guard guard(lock_); }
  arrived_.notify_all();
}

}  // namespace flashlink
