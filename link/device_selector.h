// Which device a program may take, when a station has several: a hidraw node, a USB serial
// number or a USB port path (the chain of hub ports, as sysfs names it: "1-1.4"; on Windows
// the USB device's location path, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)#USB(2)", or its
// location information, "Port_#0004.Hub_#0001"). Given as `--device` to the programs and as
// FLASHLINK_DEVICE to any program that uses the library. No selector: any device of the
// vendor, as always.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "link/hid_platform.h"
#include "link/hid_probe.h"

namespace flashlink {

// True for a USB device's location as Windows prints it, in any letter case: a location path
// ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)#USB(2)": '#'-separated NAME(ARGS) steps, one of
// them USBROOT) or location information ("Port_#0004.Hub_#0001").
bool IsWindowsUsbLocation(std::string_view text);
// The form Windows prints it in: a location path in capitals, location information as
// "Port_#0004.Hub_#0001" (four digits each). Only for a text that IsWindowsUsbLocation takes.
std::string CanonicalWindowsUsbLocation(std::string_view text);

class DeviceSelector {
 public:
  enum class Kind { kAny, kNode, kSerial, kUsbPort };

  // Any device.
  DeviceSelector() = default;

  // "/dev/hidraw3" or "hidraw3" (a symbolic link to a node counts as the node), "1-1.4" (a
  // USB port path; on Windows also a location that IsWindowsUsbLocation takes, kept in its
  // canonical form), anything else a serial number; "node:", "port:" or "serial:" in front
  // says which it is. Nullopt, with `error` set, for a text that cannot name a device: an
  // empty or blank one (a selector given empty must not take any device: no selector at
  // all is the way to say "any"), control characters, an empty value after a prefix, a
  // port path that is not one.
  static std::optional<DeviceSelector> Parse(std::string_view text, std::string& error);
  // The device on one USB port.
  static DeviceSelector OnUsbPort(std::string port) {
    return DeviceSelector(Kind::kUsbPort, std::move(port));
  }

  Kind kind() const { return kind_; }
  const std::string& value() const { return value_; }
  bool Any() const { return kind_ == Kind::kAny; }

  // True when the interface at `location` is the selected device. A field the platform
  // could not tell never matches.
  bool Matches(const HidLocation& location) const;

  // "device node /dev/hidraw3", "serial number A1B2", "USB port 1-1.4", "any device".
  std::string Describe() const;

 private:
  DeviceSelector(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}

  Kind kind_ = Kind::kAny;
  std::string value_;
};

// The device a station's unit began on, to which every later connect of the unit is held:
// its USB port and its serial number, each where it is known. A touch device keeps both
// through its switch into IAP mode (its node changes), so the node is not held.
struct DeviceHold {
  std::string port;
  std::string serial;

  // Nothing to hold a device by.
  bool Empty() const { return port.empty() && serial.empty(); }
  // True when the interface at `location` is the held device: its port equal to a held one,
  // its serial number equal to a held one (a device that tells none on the held port is held
  // by the port alone; an unknown port never matches a held one).
  bool Matches(const HidLocation& location) const;
  // "USB port 1-1.4, serial number A1B2".
  std::string Describe() const;
};

}  // namespace flashlink
