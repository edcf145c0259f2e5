#include "app/cli/view_loop.h"

#include <algorithm>

namespace burnbox::cli {

void ViewLoop::Run(std::chrono::milliseconds period, const std::function<void()>& tick) {
  auto nextTick = std::chrono::steady_clock::now() + period;
  for (;;) {
    if (calls_.RunOne()) {
      continue;
    }
    // Nothing is queued after the Quit, so an empty queue then is the end.
    if (calls_.Closed()) {
      return;
    }
    if (calls_.WaitForCall(nextTick)) {
      continue;
    }
    // A loop held up by a long call does not make up the ticks it missed.
    nextTick = std::max(nextTick + period, std::chrono::steady_clock::now());
    tick();
  }
}

}  // namespace burnbox::cli
