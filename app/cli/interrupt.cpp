/*
 * Holds a stop flag under a mutex and wakes waiting threads when it is set; once set, it stays
 * set, so later pauses return at once.
 */
#include "app/cli/interrupt.h"

#include <cerrno>
#include <csignal>
#include <cstdint>

namespace burnbox::cli {

void StopRequest::Request() {
  {
    const flashlink::MutexLock lock(mutex_);
    requested_ = true;
  }
  changed_.notify_all();
}

bool StopRequest::Requested() const {
  const flashlink::MutexLock lock(mutex_);
  return requested_;
}

void StopRequest::Pause(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  flashlink::MutexLock lock(mutex_);
  // The deadline is fixed beforehand, so a spurious wakeup does not lengthen the wait.
  while (!requested_) {
    if (lock.WaitUntil(changed_, deadline) == std::cv_status::timeout) {
      return;
    }
  }
}

void IgnoreOutputSignals() {
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace burnbox::cli
