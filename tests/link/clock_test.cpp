/*
 * Checks sleeping, waiting and pausing on a virtual clock, whose time jumps, and on a steady clock
 * that really waits. WaitUntil tells whether its condition came true before an absolute deadline;
 * PauseUnless returns true when the whole length passed and false when its stop condition ended
 * it. On the virtual clock a simulated report names its due time, is told when time moves, and
 * then sets a flag under the waiter's mutex and wakes it. Virtual times are compared exactly, real
 * ones only against bounds.
 */
#include "link/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace flashlink {
namespace {

// A device model with one report that falls due at a fixed time.
class OneReport final : public VirtualClock::Participant {
 public:
  explicit OneReport(Millis due) : due_(due) {}
  // With a report due at 300, the answer is 300 while time is earlier, nullopt once 300 is reached
  // but the report is not yet delivered, and Millis::max() after delivery, when nothing more will
  // come.
  std::optional<Millis> NextDue(Millis now) override {
    if (delivered_) {
      return Millis::max();
    }
    return now >= due_ ? std::nullopt : std::optional<Millis>(due_);
  }
  void TimeAdvanced(Millis now) override {
    if (now >= due_ && !delivered_) {
      {
        // The flag changes under the waiter's mutex so that the wake-up cannot fall between its
        // check and its sleep. The caller must not hold this mutex, so a wait has to release its
        // lock before it moves time.
        MutexLock guard(*mutex_);
        *flag_ = true;
      }
      delivered_ = true;
      cv_->notify_all();
    }
  }
  // Keeps plain pointers and owns nothing. Call it before time can reach the due time, since
  // TimeAdvanced uses all three without a null check.
  void Attach(Mutex* mutex, std::condition_variable* cv, bool* flag) {
    mutex_ = mutex;
    cv_ = cv;
    flag_ = flag;
  }

 private:
  Millis due_;
  bool delivered_ = false;
  Mutex* mutex_ = nullptr;
  std::condition_variable* cv_ = nullptr;
  bool* flag_ = nullptr;
};

TEST(VirtualClockTest, SleepMovesTimeAtOnce) {
  VirtualClock clock;
  clock.Sleep(Millis(35));
  clock.Sleep(Millis(2000));
  EXPECT_EQ(clock.Now(), Millis(2035));
}

TEST(VirtualClockTest, QuietWaitJumpsToItsDeadline) {
  VirtualClock clock;
  Mutex mutex;
  std::condition_variable cv;
  MutexLock lock(mutex);
  EXPECT_FALSE(clock.WaitUntil(lock, cv, Millis(6000), [] { return false; }));
  EXPECT_EQ(clock.Now(), Millis(6000));
}

TEST(VirtualClockTest, WaitEndsWhenTheNextReportFallsDue) {
  VirtualClock clock;
  Mutex mutex;
  std::condition_variable cv;
  bool arrived = false;
  OneReport device(Millis(300));
  device.Attach(&mutex, &cv, &arrived);
  clock.AddParticipant(&device);
  {
    MutexLock lock(mutex);
    EXPECT_TRUE(clock.WaitUntil(lock, cv, Millis(1000), [&] { return arrived; }));
  }
  EXPECT_EQ(clock.Now(), Millis(300));
  // The device is declared after the clock and so destroyed before it; it has to be taken off the
  // clock while it still exists.
  clock.RemoveParticipant(&device);
}

TEST(VirtualClockTest, SleepStopsAtEveryDueReport) {
  VirtualClock clock;
  Mutex mutex;
  std::condition_variable cv;
  bool arrived = false;
  OneReport device(Millis(7));
  device.Attach(&mutex, &cv, &arrived);
  clock.AddParticipant(&device);
  // The report is delivered on the way, at 7, and the sleep then goes on for the remaining 13 ms.
  clock.Sleep(Millis(20));
  EXPECT_TRUE(arrived);
  EXPECT_EQ(clock.Now(), Millis(20));
  clock.RemoveParticipant(&device);
}

TEST(SteadyClockTest, ShortWaitTimesOut) {
  SteadyClock clock;
  Mutex mutex;
  std::condition_variable cv;
  MutexLock lock(mutex);
  const Millis start = clock.Now();
  EXPECT_FALSE(clock.WaitUntil(lock, cv, start + Millis(5), [] { return false; }));
  EXPECT_GE(clock.Now() - start, Millis(5));
}

// Pauses wake ahead of their deadline by the lateness they learned; none ends early, in
// either form, and the two forms learn from each other.
TEST(SteadyClockTest, NoPauseEndsBeforeItsLength) {
  SteadyClock clock;
  Mutex mutex;
  std::condition_variable cv;
  for (int i = 0; i < 6; ++i) {
    // Measured with the standard clock's own finer ticks, so a pause that ends a fraction of a
    // millisecond early is noticed.
    const auto start = std::chrono::steady_clock::now();
    if (i % 2 == 0) {
      clock.Sleep(Millis(1));
    } else {
      MutexLock lock(mutex);
      EXPECT_TRUE(clock.PauseUnless(lock, cv, Millis(1), [] { return false; }));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, Millis(1));
  }
  const auto start = std::chrono::steady_clock::now();
  // Zero and negative lengths return at once, and the zero pause below still counts as having run
  // its full length. The limit of 50 ms leaves room for a slow machine.
  clock.Sleep(Millis(0));
  clock.Sleep(Millis(-3));
  {
    MutexLock lock(mutex);
    EXPECT_TRUE(clock.PauseUnless(lock, cv, Millis(0), [] { return false; }));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, Millis(50));  // no pause at all
}

// A pause that its stop condition ends: it returns on the signal, not at its length.
TEST(SteadyClockTest, PauseEndsWhenItsStopConditionHolds) {
  SteadyClock clock;
  Mutex mutex;
  std::condition_variable cv;
  bool gone = false;
  std::thread device([&] {
    std::this_thread::sleep_for(Millis(5));
    {
      MutexLock guard(mutex);
      gone = true;
    }
    cv.notify_all();
  });
  const auto start = std::chrono::steady_clock::now();
  {
    MutexLock lock(mutex);
    // The pause must release the lock while it waits, or the thread could never set the flag. A
    // length of 60 s against a limit of 10 s tells a signalled end from one that ran its course.
    EXPECT_FALSE(clock.PauseUnless(lock, cv, Millis(60'000), [&] { return gone; }));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, Millis(10'000));
  // The checks before this are EXPECT and not ASSERT: leaving the test with the thread unjoined
  // would end the whole program.
  device.join();
}

TEST(VirtualClockTest, PauseMovesTimeUnlessItsStopConditionHolds) {
  VirtualClock clock;
  Mutex mutex;
  std::condition_variable cv;
  MutexLock lock(mutex);
  EXPECT_TRUE(clock.PauseUnless(lock, cv, Millis(35), [] { return false; }));
  EXPECT_EQ(clock.Now(), Millis(35));
  // The stop condition holds from the start, so no time passes and the clock stays at 35.
  EXPECT_FALSE(clock.PauseUnless(lock, cv, Millis(1000), [] { return true; }));
  EXPECT_EQ(clock.Now(), Millis(35));
}

}  // namespace
}  // namespace flashlink
