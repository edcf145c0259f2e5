/*
 * Checks that a report pushed from another thread reaches the taker promptly, and that flushing
 * empties the queue.
 */
#include "link/report_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace flashlink {
namespace {

TEST(ReportQueueTest, ReportPushedWhileCallerWaitsIsNeverLost) {
  // On the steady clock: a lost wake-up would hold the waiter for its whole second.
  SteadyClock clock;
  ReportQueue queue;
  for (std::uint8_t i = 0; i < 200; ++i) {
    std::thread pusher([&queue, i] { queue.Push(Report{i}); });
    const auto start = std::chrono::steady_clock::now();
    const std::optional<Report> report = queue.TakeOldest(clock, clock.Now() + Millis(1000));
    // Joined before the ASSERT, whose early return would destroy a joinable thread and terminate
    // the program.
    pusher.join();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->front(), i);
    // A report noticed only at the one-second deadline could still be returned, so the elapsed
    // time is checked too.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  }
}

TEST(ReportQueueTest, FlushDiscardsEverything) {
  VirtualClock clock;
  ReportQueue queue;
  queue.Push(Report{1});
  queue.Push(Report{2});
  queue.Flush();
  EXPECT_EQ(queue.Size(), 0u);
  // With nothing left to take, the wait runs to its deadline.
  EXPECT_FALSE(queue.TakeOldest(clock, Millis(10)).has_value());
  EXPECT_EQ(clock.Now(), Millis(10));
}

}  // namespace
}  // namespace flashlink
