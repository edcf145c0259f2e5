// Every pause and every timed wait of the library goes through a Clock, so that tests
// can run the protocol's long waits (6000 ms hello, 7 s reconnect) on virtual time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace flashlink {

using Millis = std::chrono::milliseconds;

class Clock {
 public:
  virtual ~Clock() = default;

  // Time since the clock was made.
  virtual Millis Now() const = 0;
  virtual void Sleep(Millis duration) = 0;

  // A caller's timed wait. `lock` holds the mutex that `cv` is used with, on entry and on
  // return. Returns true when `ready()` holds, false when `deadline` passed first.
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         Millis deadline, const std::function<bool()>& ready) = 0;

  // A device model's wait: until `ready()` holds or the clock reaches `due` (none: no
  // due time). It never moves virtual time itself; whoever moves it wakes the device
  // through VirtualClock::Participant::TimeAdvanced.
  virtual void WaitForDevice(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             std::optional<Millis> due, const std::function<bool()>& ready) = 0;
};

// Real time, from the steady clock.
class SteadyClock final : public Clock {
 public:
  SteadyClock();
  Millis Now() const override;
  // Lasts at least `duration`, and ends as close to it as the system allows.
  void Sleep(Millis duration) override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Millis deadline,
                 const std::function<bool()>& ready) override;
  void WaitForDevice(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                     std::optional<Millis> due, const std::function<bool()>& ready) override;

 private:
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
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Millis deadline,
                 const std::function<bool()>& ready) override;
  void WaitForDevice(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                     std::optional<Millis> due, const std::function<bool()>& ready) override;

 private:
  // nullopt while something is on its way.
  std::optional<Millis> NextDue();
  // Waits (in real time) until nothing is on its way; returns the next due time.
  Millis WaitQuiet();
  void MoveTo(Millis when);

  std::atomic<Millis::rep> nowMs_{0};
  std::mutex participantsMutex_;  // test-only clock; guards participants_
  std::vector<Participant*> participants_;
};

}  // namespace flashlink
