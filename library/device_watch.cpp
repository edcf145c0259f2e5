// The process's watch of device arrival and removal, exported as plain C functions: the
// watcher comes from the link's own platform (the simulator's timeline when FLASHLINK_SIMULATE
// chose it) and waits on the link's clock.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Flashlink.h"
#include "base/annotated_mutex.h"
#include "library/library_state.h"
#include "link/build_settings.h"
#include "link/device_watcher.h"

namespace flashlink {
namespace {

struct WatchState {
  Mutex mutex;
  std::shared_ptr<DeviceWatcher> watcher FL_GUARDED_BY(mutex);
  std::vector<WatchedInterface> present FL_GUARDED_BY(mutex);
  Millis startedAt FL_GUARDED_BY(mutex){0};
  // A wake-up asked for while there was no watcher to take it.
  bool wakePending FL_GUARDED_BY(mutex) = false;
};

WatchState& Watch() {
  static WatchState state;
  return state;
}

void CopyText(const std::string& text, char* destination, std::size_t size) {
  std::snprintf(destination, size, "%s", text.c_str());
}

bool Selected(const WatchedInterface& device) {
  if (!CurrentDeviceChoice().error.empty()) {
    return false;  // a selector that names no device takes none
  }
  const DeviceSelector selector = LibraryLink().Selector();
  return selector.Any() || selector.Matches(device.location);
}

void Fill(FlashlinkDeviceEvent& event, std::int32_t kind, Millis when,
          const WatchedInterface* device, const std::string& problem) {
  event = FlashlinkDeviceEvent{};
  event.size = static_cast<std::int32_t>(sizeof(FlashlinkDeviceEvent));
  event.kind = kind;
  event.timeMs = when.count();
  if (device != nullptr) {
    event.vendorId = device->ids.vendorId;
    event.productId = device->ids.productId;
    event.selected = Selected(*device) ? 1 : 0;
    CopyText(device->location.node, event.node, sizeof(event.node));
    CopyText(device->location.serial, event.serial, sizeof(event.serial));
    CopyText(device->location.usbPort, event.port, sizeof(event.port));
  }
  CopyText(problem, event.problem, sizeof(event.problem));
}

std::int32_t KindOf(DeviceEventKind kind) {
  switch (kind) {
    case DeviceEventKind::kArrived:
      return kFlashlinkDeviceArrived;
    case DeviceEventKind::kRemoved:
      return kFlashlinkDeviceRemoved;
    case DeviceEventKind::kTimedOut:
      return kFlashlinkWatchTimedOut;
    case DeviceEventKind::kWoken:
      return kFlashlinkWatchWoken;
    case DeviceEventKind::kUnavailable:
      break;
  }
  return kFlashlinkWatchUnavailable;
}

bool Fits(const FlashlinkDeviceEvent* event) {
  return event != nullptr && event->size >= static_cast<std::int32_t>(sizeof(FlashlinkDeviceEvent));
}

// Ends the watch: what it knew is forgotten, and its watcher is handed to the caller, who
// lets it go outside the lock.
std::shared_ptr<DeviceWatcher> TakeWatch() {
  WatchState& state = Watch();
  MutexLock lock(state.mutex);
  std::shared_ptr<DeviceWatcher> watcher = std::move(state.watcher);
  state.watcher.reset();
  state.present.clear();
  state.wakePending = false;
  return watcher;
}

}  // namespace

void ForgetDeviceWatch() {
  static_cast<void>(TakeWatch());
}

}  // namespace flashlink

int FlashlinkWatchDevices() {
  using namespace flashlink;
  try {
    ChoosePlatformOnce();
    HidLink& link = LibraryLink();
    Clock& clock = link.LinkClock();
    std::shared_ptr<DeviceWatcher> watcher = link.Platform().WatchDevices(clock, build::kVendorId);
    std::vector<WatchedInterface> present = watcher->Present();
    const Millis now = clock.Now();
    const int count = static_cast<int>(present.size());
    std::shared_ptr<DeviceWatcher> previous;
    {
      WatchState& state = Watch();
      MutexLock lock(state.mutex);
      previous = std::exchange(state.watcher, std::move(watcher));
      state.present = std::move(present);
      state.startedAt = now;
    }
    // `previous` goes here, outside the lock.
    return count;
  } catch (...) {
    return -1;
  }
}

int FlashlinkWatchPresent(int index, FlashlinkDeviceEvent* event) {
  using namespace flashlink;
  if (!Fits(event) || index < 0) {
    return 0;
  }
  try {
    WatchedInterface device;
    Millis startedAt{0};
    {
      WatchState& state = Watch();
      MutexLock lock(state.mutex);
      if (!state.watcher || static_cast<std::size_t>(index) >= state.present.size()) {
        return 0;
      }
      device = state.present[static_cast<std::size_t>(index)];
      startedAt = state.startedAt;
    }
    Fill(*event, kFlashlinkDeviceArrived, startedAt, &device, "");
    return 1;
  } catch (...) {
    return 0;
  }
}

int FlashlinkWatchWait(int timeoutMs, FlashlinkDeviceEvent* event) {
  using namespace flashlink;
  if (!Fits(event)) {
    return 0;
  }
  try {
    std::shared_ptr<DeviceWatcher> watcher;
    bool woken = false;
    {
      WatchState& state = Watch();
      MutexLock lock(state.mutex);
      watcher = state.watcher;
      woken = std::exchange(state.wakePending, false);
    }
    Clock& clock = LibraryLink().LinkClock();
    if (!watcher) {
      Fill(*event, woken ? kFlashlinkWatchWoken : kFlashlinkWatchUnavailable, clock.Now(), nullptr,
           woken ? "" : "no watch was started (FlashlinkWatchDevices)");
      return 1;
    }
    if (woken) {
      Fill(*event, kFlashlinkWatchWoken, clock.Now(), nullptr, "");
      return 1;
    }
    const DeviceEvent told = watcher->Wait(clock.Now() + Millis(std::max(timeoutMs, 0)));
    const bool named =
        told.kind == DeviceEventKind::kArrived || told.kind == DeviceEventKind::kRemoved;
    Fill(*event, KindOf(told.kind), clock.Now(), named ? &told.device : nullptr, told.problem);
    return 1;
  } catch (...) {
    Fill(*event, kFlashlinkWatchUnavailable, flashlink::Millis(0), nullptr, "out of memory");
    return 1;
  }
}

int FlashlinkWatchWake() {
  using namespace flashlink;
  std::shared_ptr<DeviceWatcher> watcher;
  {
    WatchState& state = Watch();
    MutexLock lock(state.mutex);
    watcher = state.watcher;
    if (!watcher) {
      state.wakePending = true;
    }
  }
  if (watcher) {
    watcher->Wake();
  }
  return 1;
}

int FlashlinkWatchEnd() {
  using namespace flashlink;
  try {
    if (const std::shared_ptr<DeviceWatcher> watcher = TakeWatch()) {
      // A wait that runs ends and lets its share go; the last share ends the watcher.
      watcher->Wake();
    }
  } catch (...) {
    // Nothing is left to tell; the watch is gone either way.
  }
  return 1;
}
