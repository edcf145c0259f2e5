#include "app/cli/view_loop.h"

#include <algorithm>
#include <utility>

namespace burnbox::cli {

void ViewLoop::Call(std::function<void()> call) {
  bool done = false;
  std::unique_lock lock(mutex_);
  if (quit_) {
    return;
  }
  queue_.push_back(Entry{std::move(call), &done});
  queued_.notify_one();
  handled_.wait(lock, [&] { return done; });
}

void ViewLoop::Post(std::function<void()> call) {
  std::lock_guard lock(mutex_);
  if (quit_) {
    return;
  }
  queue_.push_back(Entry{std::move(call), nullptr});
  queued_.notify_one();
}

void ViewLoop::Run(std::chrono::milliseconds period, const std::function<void()>& tick) {
  auto nextTick = std::chrono::steady_clock::now() + period;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      Entry entry = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      entry.call();
      lock.lock();
      if (entry.done != nullptr) {
        *entry.done = true;
        handled_.notify_all();
      }
      continue;
    }
    if (quit_) {
      return;
    }
    if (queued_.wait_until(lock, nextTick, [&] { return !queue_.empty(); })) {
      continue;
    }
    // A loop held up by a long call does not make up the ticks it missed.
    nextTick = std::max(nextTick + period, std::chrono::steady_clock::now());
    lock.unlock();
    tick();
    lock.lock();
  }
}

void ViewLoop::Quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
}

}  // namespace burnbox::cli
