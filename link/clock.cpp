#include "link/clock.h"

#ifndef _WIN32
#include <sys/prctl.h>
#include <time.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <utility>

namespace flashlink {

namespace {

using Nanos = std::chrono::nanoseconds;

// The most a pause wakes ahead of its deadline to wait out the rest awake.
constexpr Nanos kMostAhead{200'000};

// Timers of the calling thread fire at their time instead of up to the default 50 us
// later, which every pause would add to the run. Windows has no such slack to tighten.
void TightenTimerSlack() {
#ifndef _WIN32
  thread_local bool tightened = false;
  if (!tightened) {
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    tightened = true;
  }
#endif
}

// Sleeps until `when` on the monotonic clock (the steady clock's), through interruptions.
void SleepUntilMonotonic(std::chrono::steady_clock::time_point when) {
#ifdef _WIN32
  std::this_thread::sleep_until(when);
#else
  const auto sinceEpoch = std::chrono::duration_cast<Nanos>(when.time_since_epoch()).count();
  timespec until{};
  until.tv_sec = static_cast<time_t>(sinceEpoch / 1'000'000'000);
  until.tv_nsec = static_cast<long>(sinceEpoch % 1'000'000'000);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
#endif
}

}  // namespace

SteadyClock::SteadyClock() : start_(std::chrono::steady_clock::now()) {}

Millis SteadyClock::Now() const {
  return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start_);
}

// A pause ends at its deadline, never before it, and as little after it as the system
// allows: the thread sleeps until the deadline less the wake-up lateness seen in the
// pauses before (learned as a running mean), then waits out what is left awake. So the
// system's lateness is not added to every pause of a run.
void SteadyClock::Sleep(Millis duration) {
  if (duration <= Millis(0)) {
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + duration;
  const auto alarm = AlarmFor(deadline);
  SleepUntilMonotonic(alarm);
  FinishAwake(alarm, deadline);
}

// The same schedule, on the caller's signal: a notification only makes it test `stop()`.
bool SteadyClock::PauseUnless(MutexLock& lock, std::condition_variable& signal, Millis duration,
                              const std::function<bool()>& stop) {
  if (duration <= Millis(0)) {
    return !stop();
  }
  const auto deadline = std::chrono::steady_clock::now() + duration;
  const auto alarm = AlarmFor(deadline);
  while (!stop()) {
    if (lock.WaitUntil(signal, alarm) == std::cv_status::timeout) {
      lock.Unlock();
      FinishAwake(alarm, deadline);
      lock.Lock();
      return true;
    }
  }
  return false;
}

std::chrono::steady_clock::time_point SteadyClock::AlarmFor(
    std::chrono::steady_clock::time_point deadline) {
  TightenTimerSlack();
  return deadline - Nanos(wakeAheadNs_.load(std::memory_order_relaxed));
}

void SteadyClock::FinishAwake(std::chrono::steady_clock::time_point alarm,
                              std::chrono::steady_clock::time_point deadline) {
  auto now = std::chrono::steady_clock::now();
  const Nanos late =
      std::clamp(std::chrono::duration_cast<Nanos>(now - alarm), Nanos(0), kMostAhead);
  const Nanos ahead = std::chrono::duration_cast<Nanos>(deadline - alarm);
  wakeAheadNs_.store((ahead.count() * 7 + late.count()) / 8, std::memory_order_relaxed);
  while (now < deadline) {
    std::this_thread::yield();
    now = std::chrono::steady_clock::now();
  }
}

bool Clock::PauseUnless(MutexLock& lock, std::condition_variable& signal, Millis duration,
                        const std::function<bool()>& stop) {
  return !WaitUntil(lock, signal, Now() + std::max(duration, Millis(0)), stop);
}

bool Clock::WaitUntil(MutexLock& lock, std::condition_variable& signal, Millis deadline,
                      const std::function<bool()>& ready) {
  TimedWait wait(deadline);
  while (!ready()) {
    if (!WaitRound(lock, signal, wait)) {
      return ready();
    }
  }
  return true;
}

bool SteadyClock::WaitRound(MutexLock& lock, std::condition_variable& signal, TimedWait& wait) {
  return lock.WaitUntil(signal, start_ + wait.deadline) == std::cv_status::no_timeout;
}

bool SteadyClock::DeviceWaitRound(MutexLock& lock, std::condition_variable& signal,
                                  std::optional<Millis> due) {
  if (due) {
    return lock.WaitUntil(signal, start_ + *due) == std::cv_status::no_timeout;
  }
  lock.Wait(signal);
  return true;
}

namespace {

// How long the virtual clock lets "something on its way" hold it before it moves on
// anyway; only a broken device model or a reader that never reads again gets here.
constexpr auto kStallLimit = std::chrono::seconds(5);
constexpr auto kBusyPoll = std::chrono::microseconds(50);

}  // namespace

void VirtualClock::AddParticipant(Participant* participant) {
  MutexLock guard(participantsMutex_);
  participants_.push_back(participant);
}

void VirtualClock::RemoveParticipant(Participant* participant) {
  MutexLock guard(participantsMutex_);
  std::erase(participants_, participant);
}

std::optional<Millis> VirtualClock::NextDue() {
  MutexLock guard(participantsMutex_);
  Millis next = Millis::max();
  const Millis now = Now();
  for (Participant* participant : participants_) {
    const std::optional<Millis> due = participant->NextDue(now);
    if (!due) {
      return std::nullopt;
    }
    next = std::min(next, *due);
  }
  return next;
}

Millis VirtualClock::WaitQuiet() {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (const std::optional<Millis> next = NextDue()) {
      return *next;
    }
    if (std::chrono::steady_clock::now() - start > kStallLimit) {
      std::fputs("virtual clock: devices stayed busy for 5 s of real time; moving on\n", stderr);
      return Millis::max();
    }
    std::this_thread::sleep_for(kBusyPoll);
  }
}

void VirtualClock::MoveTo(Millis when) {
  Millis::rep current = nowMs_.load(std::memory_order_acquire);
  while (current < when.count() &&
         !nowMs_.compare_exchange_weak(current, when.count(), std::memory_order_acq_rel)) {
  }
  MutexLock guard(participantsMutex_);
  for (Participant* participant : participants_) {
    participant->TimeAdvanced(Now());
  }
}

void VirtualClock::Sleep(Millis duration) {
  const Millis target = Now() + std::max(duration, Millis(0));
  // Step from one due report to the next so that every report that falls due during the
  // pause has reached its reader before time moves past it, as it would on hardware.
  for (;;) {
    const Millis next = WaitQuiet();
    if (Now() >= target) {
      return;
    }
    MoveTo(std::min(target, next));
  }
}

bool VirtualClock::WaitRound(MutexLock& lock, std::condition_variable& signal, TimedWait& wait) {
  if (!wait.look) {
    // The devices take locks of their own: they are asked with the caller's lock let go.
    // The caller tests its condition again before time moves: what a device finished
    // handing over just before it fell quiet must be seen first.
    lock.Unlock();
    wait.look = NextDue();
    lock.Lock();
    return true;
  }
  const std::optional<Millis> next = *std::exchange(wait.look, std::nullopt);
  if (next) {
    if (Now() >= wait.deadline) {
      return false;
    }
    lock.Unlock();
    MoveTo(std::min(wait.deadline, *next));
    lock.Lock();
    return true;
  }
  if (std::chrono::steady_clock::now() - wait.began > kStallLimit) {
    std::fputs("virtual clock: devices stayed busy for 5 s of real time; moving on\n", stderr);
    lock.Unlock();
    MoveTo(std::max(wait.deadline, Now()));
    lock.Lock();
    return false;
  }
  lock.WaitFor(signal, kBusyPoll);
  return true;
}

bool VirtualClock::DeviceWaitRound(MutexLock& lock, std::condition_variable& signal,
                                   std::optional<Millis> due) {
  if (due && Now() >= *due) {
    return false;
  }
  lock.Wait(signal);
  return true;
}

}  // namespace flashlink
