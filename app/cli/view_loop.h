// The console's stand-in for the window's message loop. The main thread runs it; the
// worker's calls into the view are queued to it, and a blocking call returns only once
// the main thread has run it, as the window's synchronous messages do. A tick runs every
// period in between (the one-second clock).
#pragma once

#include <chrono>
#include <functional>

#include "app/run/view_call_queue.h"

namespace burnbox::cli {

class ViewLoop {
 public:
  // Any thread but the loop's: runs `call` on the loop's thread and returns once it ran.
  // After Quit the call is dropped.
  void Call(const std::function<void()>& call) { calls_.Call(call); }
  // Any thread: queues `call` behind the earlier ones and returns at once.
  void Post(std::function<void()> call) { calls_.Post(std::move(call)); }

  // The loop's thread: runs the queued calls in order and `tick` every `period` until a
  // call asks to Quit; the calls queued before that Quit still run.
  void Run(std::chrono::milliseconds period, const std::function<void()>& tick);
  // From a call on the loop's thread.
  void Quit() { calls_.Close(); }

 private:
  ViewCallQueue calls_;
};

}  // namespace burnbox::cli
