// Calls from the worker that must run on the view's thread, in the order they were made.
// The window and the console share it: the window's thread runs the calls when its event
// loop hands it the wake-up event, the console's loop waits on the queue itself. The
// hand-over goes through this queue's own lock, so the thread sanitizer sees it even where
// a toolkit's locks are out of its sight.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>

#include "base/annotated_mutex.h"

namespace burnbox {

class ViewCallQueue {
 public:
  // `wake` runs on the calling thread after a call was queued, for a view thread that
  // sleeps in a loop of its own (the window's event loop); empty: nothing to wake.
  explicit ViewCallQueue(std::function<void()> wake = {});

  // Any thread but the view's: runs `call` on the view's thread and returns once it ran.
  // After Close the call is dropped.
  void Call(const std::function<void()>& call);
  // Any thread: queues `call` behind the earlier ones and returns at once. After Close
  // the call is dropped.
  void Post(std::function<void()> call);

  // The view's thread: runs the oldest queued call; false when none was queued.
  bool RunOne();
  // The view's thread: runs the queued calls in order, those queued meanwhile too.
  void RunPending();
  // The view's thread: waits until a call is queued or `deadline` passes; true when a
  // call waits.
  bool WaitForCall(std::chrono::steady_clock::time_point deadline);

  // No call is taken from now on; the calls queued before still run.
  void Close();
  bool Closed();

 private:
  struct Entry {
    std::function<void()> call;
    bool* done = nullptr;  // set under mutex_ once the call ran, for a blocking caller
  };

  std::function<void()> wake_;
  flashlink::Mutex mutex_;
  std::condition_variable queued_;   // the console's loop waits for calls
  std::condition_variable handled_;  // callers of Call wait for their call to run
  std::deque<Entry> queue_ FL_GUARDED_BY(mutex_);
  bool closed_ FL_GUARDED_BY(mutex_) = false;
};

}  // namespace burnbox
