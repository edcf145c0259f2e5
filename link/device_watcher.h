// Device arrival and removal through the HID seam. A platform makes a watcher
// (HidPlatform::WatchDevices); the watcher tells which of the vendor's interfaces were there
// when it started and then, one event a call, which came and which went, as the system's
// device events tell it (udev or the kernel's own events on Linux, the scenario's timeline
// in the simulator), never by listing the devices on a timer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "link/clock.h"
#include "link/hid_platform.h"

namespace flashlink {

// One interface node of a device, as a production loop tells units apart: the vendor and
// product ID, and where it sits. A USB touch device that switches to its IAP mode goes
// away and comes back under product ID 0x0b with the same serial number and USB port.
struct WatchedInterface {
  HidAttributes ids;
  HidLocation location;  // node, serial number, USB port; empty fields are not known

  friend bool operator==(const WatchedInterface& a, const WatchedInterface& b) {
    return a.ids.vendorId == b.ids.vendorId && a.ids.productId == b.ids.productId &&
           a.location.node == b.location.node && a.location.serial == b.location.serial &&
           a.location.usbPort == b.location.usbPort;
  }
};

enum class DeviceEventKind {
  kArrived,      // `device` came
  kRemoved,      // `device` went
  kTimedOut,     // the deadline passed with nothing to tell
  kWoken,        // another thread called Wake
  kUnavailable,  // this watcher tells nothing on this system; `problem` says why
};

struct DeviceEvent {
  DeviceEventKind kind = DeviceEventKind::kTimedOut;
  WatchedInterface device;  // kArrived, kRemoved
  std::string problem;      // kUnavailable
};

class DeviceWatcher {
 public:
  virtual ~DeviceWatcher() = default;

  // Empty while the watcher works; otherwise why it tells nothing (then Wait returns
  // kUnavailable at once and Present is empty).
  virtual std::string Problem() const = 0;

  // The vendor's interfaces that were present when the watcher started, in the platform's
  // order. They come with no arrival event; their removal comes as an event.
  virtual std::vector<WatchedInterface> Present() const = 0;

  // The next arrival or removal, in the order they happened; kTimedOut once the clock has
  // reached `deadline` (a time on the clock the watcher was made with) with nothing to tell,
  // kWoken when another thread called Wake. One thread waits at a time.
  [[nodiscard]] virtual DeviceEvent Wait(Millis deadline) = 0;

  // Makes the current (or the next) Wait return kWoken. Any thread may call it.
  virtual void Wake() = 0;
};

// A watcher that tells nothing, with the reason.
class UnavailableWatcher final : public DeviceWatcher {
 public:
  explicit UnavailableWatcher(std::string problem) : problem_(std::move(problem)) {}

  std::string Problem() const override { return problem_; }
  std::vector<WatchedInterface> Present() const override { return {}; }
  DeviceEvent Wait(Millis /*deadline*/) override {
    return {DeviceEventKind::kUnavailable, {}, problem_};
  }
  void Wake() override {}

 private:
  std::string problem_;
};

}  // namespace flashlink
