#include "link/clock.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

namespace flashlink {

namespace {

using Nanos = std::chrono::nanoseconds;

// The most a pause wakes ahead of its deadline to wait out the rest awake.
constexpr Nanos kMostAhead{200'000};

// Timers of the calling thread fire at their time instead of up to the default 50 us
// later, which every pause would add to the run.
void TightenTimerSlack() {
  thread_local bool tightened = false;
  if (!tightened) {
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    tightened = true;
  }
}

// Sleeps until `when` on the monotonic clock (the steady clock's), through interruptions.
void SleepUntilMonotonic(std::chrono::steady_clock::time_point when) {
  const auto sinceEpoch = std::chrono::duration_cast<Nanos>(when.time_since_epoch()).count();
  timespec until{};
  until.tv_sec = static_cast<time_t>(sinceEpoch / 1'000'000'000);
  until.tv_nsec = static_cast<long>(sinceEpoch % 1'000'000'000);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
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
  TightenTimerSlack();
  const Nanos ahead{wakeAheadNs_.load(std::memory_order_relaxed)};
  const auto alarm = deadline - ahead;
  SleepUntilMonotonic(alarm);
  auto now = std::chrono::steady_clock::now();
  const Nanos late =
      std::clamp(std::chrono::duration_cast<Nanos>(now - alarm), Nanos(0), kMostAhead);
  wakeAheadNs_.store((ahead.count() * 7 + late.count()) / 8, std::memory_order_relaxed);
  while (now < deadline) {
    std::this_thread::yield();
    now = std::chrono::steady_clock::now();
  }
}

bool SteadyClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            Millis deadline, const std::function<bool()>& ready) {
  return cv.wait_until(lock, start_ + deadline, ready);
}

void SteadyClock::WaitForDevice(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                std::optional<Millis> due, const std::function<bool()>& ready) {
  if (due) {
    cv.wait_until(lock, start_ + *due, ready);
  } else {
    cv.wait(lock, ready);
  }
}

namespace {

// How long the virtual clock lets "something on its way" hold it before it moves on
// anyway; only a broken device model or a reader that never reads again gets here.
constexpr auto kStallLimit = std::chrono::seconds(5);
constexpr auto kBusyPoll = std::chrono::microseconds(50);

}  // namespace

void VirtualClock::AddParticipant(Participant* participant) {
  std::lock_guard guard(participantsMutex_);
  participants_.push_back(participant);
}

void VirtualClock::RemoveParticipant(Participant* participant) {
  std::lock_guard guard(participantsMutex_);
  std::erase(participants_, participant);
}

std::optional<Millis> VirtualClock::NextDue() {
  std::lock_guard guard(participantsMutex_);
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
  std::lock_guard guard(participantsMutex_);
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

bool VirtualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             Millis deadline, const std::function<bool()>& ready) {
  const auto busySince = std::chrono::steady_clock::now();
  for (;;) {
    if (ready()) {
      return true;
    }
    lock.unlock();
    const std::optional<Millis> next = NextDue();
    lock.lock();
    // Checked again: what a device finished handing over just before it fell quiet must
    // be seen before time moves.
    if (ready()) {
      return true;
    }
    if (next) {
      if (Now() >= deadline) {
        return false;
      }
      lock.unlock();
      MoveTo(std::min(deadline, *next));
      lock.lock();
      continue;
    }
    if (std::chrono::steady_clock::now() - busySince > kStallLimit) {
      std::fputs("virtual clock: devices stayed busy for 5 s of real time; moving on\n", stderr);
      lock.unlock();
      MoveTo(std::max(deadline, Now()));
      lock.lock();
      return ready();
    }
    cv.wait_for(lock, kBusyPoll);
  }
}

void VirtualClock::WaitForDevice(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                 std::optional<Millis> due, const std::function<bool()>& ready) {
  cv.wait(lock, [&] { return ready() || (due && Now() >= *due); });
}

}  // namespace flashlink
