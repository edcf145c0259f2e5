// Every pause and every timed wait of the library goes through a Clock, so that tests
// can run the protocol's long waits (6000 ms hello, 7 s reconnect) on virtual time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/annotated_mutex.h"

namespace flashlink {

using Millis = std::chrono::milliseconds;

// What a caller's timed wait keeps from one round to the next.
struct TimedWait {
  explicit TimedWait(Millis until) : deadline(until) {}

  Millis deadline;
  // When the wait began, in real time.
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  // The virtual clock's look at the devices, taken in one round and acted on in the next,
  // after the caller has tested its condition again: the time the next report falls due,
  // or nullopt while something is on its way.
  std::optional<std::optional<Millis>> look;
};

class Clock {
 public:
  virtual ~Clock() = default;

  // Time since the clock was made.
  virtual Millis Now() const = 0;
  virtual void Sleep(Millis duration) = 0;

  // A pause of `duration` that ends early once `stop()` holds (whoever makes it hold
  // notifies `signal`); `lock` holds the mutex that `signal` is used with, on entry and on
  // return. True when the pause ran its full length. It is scheduled like Sleep.
  virtual bool PauseUnless(MutexLock& lock, std::condition_variable& signal, Millis duration,
                           const std::function<bool()>& stop);

  // One round of a caller's timed wait on `signal`. `lock` holds the mutex that `signal` is
  // used with, on entry and on return (a round may let go of it in between). The caller
  // tests its condition before every round, where the lock is held, and ends the wait
  // when the condition holds or when a round returns false: `wait.deadline` has passed,
  // and the condition is worth one more test.
  //   TimedWait wait(deadline);
  //   while (!condition) { if (!clock.WaitRound(lock, signal, wait)) return condition; }
  virtual bool WaitRound(MutexLock& lock, std::condition_variable& signal, TimedWait& wait) = 0;

  // One round of a device model's wait, which the caller runs as above: false once the
  // clock has reached `due` (none: no due time). It never moves virtual time itself;
  // whoever moves it wakes the device through VirtualClock::Participant::TimeAdvanced.
  virtual bool DeviceWaitRound(MutexLock& lock, std::condition_variable& signal,
                               std::optional<Millis> due) = 0;

  // Every round of a timed wait whose condition reads nothing that `lock` guards (the
  // analysis cannot see the lock held inside a callable). True when `ready()` holds, false
  // when `deadline` passed first.
  bool WaitUntil(MutexLock& lock, std::condition_variable& signal, Millis deadline,
                 const std::function<bool()>& ready);
};

// Real time, from the steady clock.
class SteadyClock final : public Clock {
 public:
  SteadyClock();
  Millis Now() const override;
  // Lasts at least `duration`, and ends as close to it as the system allows.
  void Sleep(Millis duration) override;
  // Lets go of the caller's lock for the last stretch, which it waits out awake.
  bool PauseUnless(MutexLock& lock, std::condition_variable& signal, Millis duration,
                   const std::function<bool()>& stop) override FL_NO_THREAD_SAFETY_ANALYSIS;
  bool WaitRound(MutexLock& lock, std::condition_variable& signal, TimedWait& wait) override;
  bool DeviceWaitRound(MutexLock& lock, std::condition_variable& signal,
                       std::optional<Millis> due) override;

 private:
  // When a pause ending at `deadline` wakes: ahead of it by the lateness seen lately.
  std::chrono::steady_clock::time_point AlarmFor(std::chrono::steady_clock::time_point deadline);
  // Learns the lateness of a wake-up meant for `alarm`, then waits awake until `deadline`.
  void FinishAwake(std::chrono::steady_clock::time_point alarm,
                   std::chrono::steady_clock::time_point deadline);

  std::chrono::steady_clock::time_point start_;
  // How far ahead of a deadline a pause wakes (ns): the wake-up lateness seen lately.
  std::atomic<std::int64_t> wakeAheadNs_{0};
};

// Virtual time for tests. A sleep moves time forward at once. A timed wait moves it only
// when nothing is on its way from the devices (no report is due and not yet taken by a
// reader), and then to the earlier of its deadline and the next report that falls due.
class VirtualClock final : public Clock {
 public:
  // The simulated devices: they say whether something is on its way and when the next
  // report falls due, and are told when time has moved.
  class Participant {
   public:
    virtual ~Participant() = default;
    // nullopt while a report is due (or in the hands of a reader) at `now`; otherwise the
    // time at which the next one falls due, Millis::max() when none is scheduled.
    virtual std::optional<Millis> NextDue(Millis now) = 0;
    virtual void TimeAdvanced(Millis now) = 0;
  };

  VirtualClock() = default;

  void AddParticipant(Participant* participant);
  void RemoveParticipant(Participant* participant);

  Millis Now() const override { return Millis(nowMs_.load(std::memory_order_acquire)); }
  void Sleep(Millis duration) override;
  // Lets go of the caller's lock while it asks the devices or moves time. The lock comes by
  // reference, and the analysis follows a scoped lock only in the function that took it.
  bool WaitRound(MutexLock& lock, std::condition_variable& signal,
                 TimedWait& wait) override FL_NO_THREAD_SAFETY_ANALYSIS;
  bool DeviceWaitRound(MutexLock& lock, std::condition_variable& signal,
                       std::optional<Millis> due) override;

 private:
  // nullopt while something is on its way.
  std::optional<Millis> NextDue();
  // Waits (in real time) until nothing is on its way; returns the next due time.
  Millis WaitQuiet();
  void MoveTo(Millis when);

  std::atomic<Millis::rep> nowMs_{0};
  Mutex participantsMutex_;  // a test-only clock
  std::vector<Participant*> participants_ FL_GUARDED_BY(participantsMutex_);
};

}  // namespace flashlink
