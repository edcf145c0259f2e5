/*
 * Passes calls from other threads to the thread that drains a deque, all under one mutex. Call and
 * Post append an entry and signal queued_. RunOne takes the oldest entry, runs it and, for an
 * entry from Call, sets its flag and signals handled_, which ends Call's wait.
 */
#include "app/run/view_call_queue.h"

#include <utility>

namespace burnbox {

ViewCallQueue::ViewCallQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

void ViewCallQueue::Call(const std::function<void()>& call) {
  bool done = false;
  flashlink::MutexLock lock(mutex_);
  if (closed_) {
    return;
  }
  queue_.push_back(Entry{call, &done});
  queued_.notify_one();
  if (wake_) {
    wake_();
  }
  while (!done) {
    lock.Wait(handled_);
  }
}

void ViewCallQueue::Post(std::function<void()> call) {
  {
    flashlink::MutexLock lock(mutex_);
    if (closed_) {
      return;
    }
    queue_.push_back(Entry{std::move(call), nullptr});
    queued_.notify_one();
  }
  if (wake_) {
    wake_();
  }
}

bool ViewCallQueue::RunOne() {
  flashlink::MutexLock lock(mutex_);
  if (queue_.empty()) {
    return false;
  }
  Entry entry = std::move(queue_.front());
  queue_.pop_front();
  // The mutex is free while the call runs, so the call may itself Post without deadlock.
  lock.Unlock();
  entry.call();
  lock.Lock();
  // The flag lives on the stack of Call, which cannot return before it reads true.
  if (entry.done != nullptr) {
    *entry.done = true;
    handled_.notify_all();
  }
  return true;
}

void ViewCallQueue::RunPending() {
  while (RunOne()) {
  }
}

bool ViewCallQueue::WaitForCall(std::chrono::steady_clock::time_point deadline) {
  flashlink::MutexLock lock(mutex_);
  while (queue_.empty()) {
    if (lock.WaitUntil(queued_, deadline) == std::cv_status::timeout) {
      return !queue_.empty();
    }
  }
  return true;
}

void ViewCallQueue::Close() {
  flashlink::MutexLock lock(mutex_);
  closed_ = true;
}

bool ViewCallQueue::Closed() {
  flashlink::MutexLock lock(mutex_);
  return closed_;
}

}  // namespace burnbox
