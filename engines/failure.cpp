/*
 * Collects the facts of the call under way in one value and publishes it whole when the outermost
 * call ends, so a reader of the latest value never sees a half-finished call. One mutex guards
 * both values and the depth that decides whether a fact is kept.
 */
#include "engines/failure.h"

namespace flashlink {

void FailureRecord::Begin(bool deviceGone) {
  MutexLock lock(mutex_);
  if (depth_++ > 0) {
    return;  // a call inside another: its facts are the outer call's
  }
  current_ = Failure{};
  current_.deviceGone = deviceGone;
}

void FailureRecord::End(ResultCode result) {
  MutexLock lock(mutex_);
  // An End without a Begin leaves the depth at 0. With two nested calls the inner End takes it
  // from 2 to 1 and its result is dropped.
  if (depth_ == 0 || --depth_ > 0) {
    return;
  }
  current_.result = result;
  latest_ = current_;
}

void FailureRecord::ChipStarted(int chip, int pageCount) {
  MutexLock lock(mutex_);
  if (depth_ > 0) {
    current_.chip = chip;
    current_.pagesWritten = 0;
    current_.pageCount = pageCount;
  }
}

void FailureRecord::PagesWritten(int pages) {
  MutexLock lock(mutex_);
  if (depth_ > 0) {
    current_.pagesWritten = pages;
  }
}

void FailureRecord::ChipFinished() {
  MutexLock lock(mutex_);
  if (depth_ > 0) {
    current_.chip = -1;
    current_.pagesWritten = 0;
    current_.pageCount = 0;
  }
}

void FailureRecord::WriteFailed(int systemError) {
  MutexLock lock(mutex_);
  if (depth_ > 0) {
    current_.systemError = systemError;
  }
}

void FailureRecord::DeviceGone() {
  MutexLock lock(mutex_);
  if (depth_ > 0) {
    current_.deviceGone = true;
  }
}

Failure FailureRecord::Latest() const {
  MutexLock lock(mutex_);
  return latest_;
}

void FailureRecord::Reset() {
  MutexLock lock(mutex_);
  depth_ = 0;
  current_ = Failure{};
  latest_ = Failure{};
}

}  // namespace flashlink
