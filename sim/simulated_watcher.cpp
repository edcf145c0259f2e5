// The simulator's device watcher: arrivals and removals from the interfaces' presence,
// which the scenario's timeline and the device models (a vanish fault, a touch device
// switching to its IAP mode) set, computed when asked.
#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

#include "sim/simulated_platform.h"

namespace flashlink::sim {

class SimulatedWatcher final : public DeviceWatcher {
 public:
  SimulatedWatcher(SimulatedPlatform& platform, std::uint16_t vendorId) : platform_(platform) {
    state_.vendorId = vendorId;
    present_ = platform_.StartWatch(state_);
  }
  ~SimulatedWatcher() override { platform_.StopWatch(state_); }

  SimulatedWatcher(const SimulatedWatcher&) = delete;
  SimulatedWatcher& operator=(const SimulatedWatcher&) = delete;

  std::string Problem() const override { return {}; }
  std::vector<WatchedInterface> Present() const override { return present_; }
  DeviceEvent Wait(Millis deadline) override { return platform_.WatchWait(state_, deadline); }
  void Wake() override { platform_.WatchWake(state_); }

 private:
  SimulatedPlatform& platform_;
  // Touched only under the platform's lock, by the platform.
  SimulatedPlatform::WatchState state_;
  std::vector<WatchedInterface> present_;
};

#ifdef _WIN32
std::unique_ptr<DeviceWatcher> MakeRelayedWatcher(SimulatedPlatform& platform, Clock& clock,
                                                  std::uint16_t vendorId);
#endif

std::unique_ptr<DeviceWatcher> SimulatedPlatform::WatchDevices(Clock& clock,
                                                               std::uint16_t vendorId) {
#ifdef _WIN32
  // On Windows the changes reach the program as the system's notifications do, through the
  // backend's own watcher.
  return MakeRelayedWatcher(*this, clock, vendorId);
#else
  static_cast<void>(clock);
  return std::make_unique<SimulatedWatcher>(*this, vendorId);
#endif
}

std::vector<WatchedInterface> SimulatedPlatform::StartWatch(WatchState& state) {
  MutexLock guard(mutex_);
  const Millis now = clock_->Now();
  std::vector<WatchedInterface> present;
  for (std::size_t i = 0; i < interfaces_.size(); ++i) {
    const Interface& iface = interfaces_[i];
    if (iface.spec.vendorId == state.vendorId && PresentLocked(iface, now)) {
      state.told.insert(static_cast<InterfaceId>(i));
      state.arrivals[static_cast<InterfaceId>(i)] = iface.spec.appearAt;
      present.push_back(WatchedLocked(static_cast<InterfaceId>(i)));
    }
  }
  state.startedAt = now;
  watchers_.push_back(&state);
  return present;
}

void SimulatedPlatform::StopWatch(WatchState& state) {
  MutexLock guard(mutex_);
  std::erase(watchers_, &state);
}

WatchedInterface SimulatedPlatform::WatchedLocked(InterfaceId id) const {
  const InterfaceSpec& spec = interfaces_[static_cast<std::size_t>(id)].spec;
  return {{spec.vendorId, spec.productId}, {spec.path, spec.serial, spec.usbPort}};
}

std::optional<SimulatedPlatform::WatchChange> SimulatedPlatform::PendingChangeLocked(
    const WatchState& state, Millis now) const {
  std::optional<WatchChange> earliest;
  const auto consider = [&](WatchChange change) {
    // Earlier first; at one instant removals first (a unit leaves before the next comes
    // into the same port), then by interface.
    if (!earliest || change.at < earliest->at ||
        (change.at == earliest->at && !change.arrived && earliest->arrived)) {
      earliest = change;
    }
  };
  for (std::size_t i = 0; i < interfaces_.size(); ++i) {
    const Interface& iface = interfaces_[i];
    if (iface.spec.vendorId != state.vendorId) {
      continue;
    }
    const auto id = static_cast<InterfaceId>(i);
    const bool told = state.told.contains(id);
    const bool present = PresentLocked(iface, now);
    if (told && !present) {
      Millis gone = now;
      if (iface.spec.vanishAt && *iface.spec.vanishAt <= now) {
        gone = *iface.spec.vanishAt;
      } else if (iface.vanishedAt) {
        gone = std::min(*iface.vanishedAt, now);  // before a window that is yet to come
      }
      consider({id, false, gone});
    } else if (!told && present) {
      consider({id, true, iface.spec.appearAt});
    } else if (!told && iface.spec.appearAt >= state.startedAt && iface.spec.appearAt <= now &&
               iface.spec.vanishAt && *iface.spec.vanishAt > iface.spec.appearAt) {
      const auto arrival = state.arrivals.find(id);
      if (arrival != state.arrivals.end() && arrival->second == iface.spec.appearAt) {
        continue;  // told, arrival and removal
      }
      // Came and went unseen (another thread moved time past both): its arrival is told,
      // then its removal.
      consider({id, true, iface.spec.appearAt});
    }
  }
  return earliest;
}

Millis SimulatedPlatform::NextChangeLocked(const WatchState& state, Millis now) const {
  Millis next = Millis::max();
  for (const Interface& iface : interfaces_) {
    if (iface.spec.vendorId != state.vendorId) {
      continue;
    }
    if (iface.spec.appearAt > now) {
      next = std::min(next, iface.spec.appearAt);
    }
    if (iface.spec.vanishAt && *iface.spec.vanishAt > now) {
      next = std::min(next, *iface.spec.vanishAt);
    }
  }
  return next;
}

std::optional<SimulatedPlatform::WatchChange> SimulatedPlatform::TakeChangeLocked(WatchState& state,
                                                                                  Millis now) {
  const std::optional<WatchChange> change = PendingChangeLocked(state, now);
  if (!change) {
    return std::nullopt;
  }
  if (change->arrived) {
    state.told.insert(change->id);
    state.arrivals[change->id] = interfaces_[static_cast<std::size_t>(change->id)].spec.appearAt;
  } else {
    state.told.erase(change->id);
  }
  return change;
}

DeviceEvent SimulatedPlatform::WatchWait(WatchState& state, Millis deadline) {
  MutexLock guard(mutex_);
  state.waiting = true;
  std::optional<TimedWait> wait;
  for (;;) {
    const Millis now = clock_->Now();
    if (state.wakePending) {
      state.wakePending = false;
      state.waiting = false;
      return {DeviceEventKind::kWoken, {}, {}};
    }
    if (const std::optional<WatchChange> change = TakeChangeLocked(state, now)) {
      state.waiting = false;
      return {change->arrived ? DeviceEventKind::kArrived : DeviceEventKind::kRemoved,
              WatchedLocked(change->id),
              {}};
    }
    if (now >= deadline) {
      state.waiting = false;
      return {DeviceEventKind::kTimedOut, {}, {}};
    }
    // Presence changes by the clock, with no one to signal it on the steady clock: the
    // round ends at the next change at the latest.
    const Millis until = std::min(deadline, NextChangeLocked(state, now));
    if (!wait || wait->deadline != until) {
      wait.emplace(until);
    }
    if (!clock_->WaitRound(guard, changed_, *wait)) {
      wait.reset();
    }
  }
}

void SimulatedPlatform::RelayChanges(
    WatchState& state,
    const std::function<void(bool arrived, const WatchedInterface& device)>& deliver) {
  MutexLock guard(mutex_);
  while (!state.wakePending) {
    const Millis now = clock_->Now();
    if (const std::optional<WatchChange> change = TakeChangeLocked(state, now)) {
      const WatchedInterface device = WatchedLocked(change->id);
      ++state.inFlight;
      guard.Unlock();
      deliver(change->arrived, device);
      guard.Lock();
      --state.inFlight;
      continue;
    }
    // On the virtual clock time holds at each change until it is taken here, and moving
    // time wakes this; on the steady clock the wait ends at the next change.
    const Millis next = NextChangeLocked(state, now);
    const Millis wait =
        next == Millis::max() ? Millis(50) : std::clamp(next - now, Millis(1), Millis(50));
    guard.WaitFor(changed_, std::chrono::milliseconds(wait.count()));
  }
  state.wakePending = false;
}

void SimulatedPlatform::WatchWake(WatchState& state) {
  {
    MutexLock guard(mutex_);
    state.wakePending = true;
  }
  changed_.notify_all();
}

}  // namespace flashlink::sim
