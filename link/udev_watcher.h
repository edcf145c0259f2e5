// The hidraw backend's device watcher: a udev monitor on subsystem hidraw (libudev), its
// socket polled beside an eventfd for Wake. Where a udev daemon runs it listens to udev's
// events, which come once the rules have set the node's access, so that an arriving node
// can be opened; where none runs (a container, a minimal guest) to the kernel's own.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "link/clock.h"
#include "link/device_watcher.h"
#include "link/hid_probe.h"

struct udev;
struct udev_monitor;

namespace flashlink {

// Which netlink group a monitor listens to: "udev" when `udevControl` (the daemon's control
// socket, /run/udev/control) exists, otherwise "kernel".
std::string MonitorSource(const std::string& udevControl);

// Turns hidraw uevents into the watcher's events, telling each node's identity as the probe
// reads it from sysfs. Only the vendor's nodes are told. A removed node's sysfs folder is
// gone by the time its event comes: its identity is the one told at its arrival.
class HidrawEventTranslator {
 public:
  HidrawEventTranslator(HidrawRoots roots, std::uint16_t vendorId);

  // The vendor's nodes there now, by number; they become the known ones.
  std::vector<WatchedInterface> Scan();
  // One uevent of the hidraw subsystem: its action ("add", "remove"; others tell nothing)
  // and the node's name (hidrawN). A node number that comes back under another identity
  // without its removal seen is told as a removal, then an arrival.
  std::vector<DeviceEvent> Translate(std::string_view action, std::string_view name);
  // What changed between the known nodes and sysfs now, for when events were lost (the
  // monitor's socket overflowed): removals, then arrivals.
  std::vector<DeviceEvent> Resync();

 private:
  // The identity of node `name`, when it is one of the vendor's.
  std::optional<WatchedInterface> Identify(const std::string& name) const;

  const HidrawRoots roots_;
  const std::uint16_t vendorId_;
  std::map<std::string, WatchedInterface> known_;  // by node name
};

class UdevWatcher final : public DeviceWatcher {
 public:
  // The monitor is listening before the present nodes are read, so that none falls between.
  UdevWatcher(Clock& clock, HidrawRoots roots, std::uint16_t vendorId,
              const std::string& udevControl = "/run/udev/control");
  ~UdevWatcher() override;
  UdevWatcher(const UdevWatcher&) = delete;
  UdevWatcher& operator=(const UdevWatcher&) = delete;

  std::string Problem() const override { return problem_; }
  std::vector<WatchedInterface> Present() const override { return present_; }
  // poll() on the monitor and the wake-up; the deadline as a time-out on `clock`.
  DeviceEvent Wait(Millis deadline) override;
  // Writes the eventfd: safe from any thread, and from a signal handler.
  void Wake() override;

  // The netlink group listened to ("udev" or "kernel").
  const std::string& source() const { return source_; }

 private:
  // Takes every event the monitor holds; false when events were lost.
  bool Drain();

  Clock& clock_;
  std::string problem_;
  std::string source_;
  ::udev* udev_ = nullptr;
  ::udev_monitor* monitor_ = nullptr;
  int wakeFd_ = -1;
  // Used only by the one thread that waits.
  HidrawEventTranslator translator_;
  std::vector<WatchedInterface> present_;
  std::deque<DeviceEvent> queued_;
};

}  // namespace flashlink
