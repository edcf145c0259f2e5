// What this machine tells of its hidraw nodes without talking to the devices: which nodes
// sysfs has (by number), the bus, vendor and product of each from its uevent, its report
// descriptor, and whether this user may open its device node and another program holds it.
// The hidraw backend opens what it finds here; burnbox-cli's device listing shows it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/hid_platform.h"
#include "link/report_descriptor.h"

namespace flashlink {

// Where the hidraw nodes are found. Tests point both at a tree of their own.
struct HidrawRoots {
  std::string sysClassHidraw = "/sys/class/hidraw";
  std::string dev = "/dev";
};

// One hidrawN: its sysfs folder and its device node.
struct HidrawNode {
  std::string name;      // hidrawN
  std::string node;      // <dev>/hidrawN
  std::string sysfsDir;  // <sysClassHidraw>/hidrawN
};

// Every hidrawN in sysfs, by N (hidraw2 before hidraw10); nullopt when the folder cannot be
// read.
std::optional<std::vector<HidrawNode>> ListHidrawNodes(const HidrawRoots& roots);
// The hidrawN of a device node path, by the path's file name.
HidrawNode HidrawNodeOf(const HidrawRoots& roots, const std::string& node);

// From HID_ID=bus:vendor:product in <sysfsDir>/device/uevent; nullopt when the file cannot
// be read or its HID_ID line is not three hex fields of at most 8 digits with a vendor and
// product that fit 16 bits.
std::optional<HidAttributes> ReadHidId(const std::string& sysfsDir);

// True for a USB port path as sysfs names a USB device: bus, dash, port, then ".port" per
// hub ("1-1.4").
bool IsUsbPortPath(std::string_view text);

// Where the node's device sits: its serial number (HID_UNIQ in the HID device's uevent,
// else the USB device's serial file) and its USB port path (the USB device folder above the
// HID device, "1-1.4", or for a HID device with no USB device above it the port path that
// its phys names, "usb-1-1.4/input0"); fields the tree does not tell stay empty (a device on
// another bus).
HidLocation ReadHidLocation(const HidrawNode& node);

// <sysfsDir>/device/report_descriptor, parsed; nullopt when the file cannot be read, is
// empty or does not parse.
std::optional<ReportDescriptorInfo> ReadReportDescriptor(const std::string& sysfsDir);
// The same, but when the file cannot be read or is empty the descriptor comes from the
// HIDIOCGRDESC ioctl on `fd`, a descriptor open on the node.
std::optional<ReportDescriptorInfo> ReadReportDescriptor(const std::string& sysfsDir, int fd);

// Whether this user can open `node` for reading and writing (the link needs both).
bool CanOpenForReadAndWrite(const std::string& node);
// Whether another program holds `node` with the lock that the hidraw backend takes on the
// nodes it opens.
bool HeldByAnotherProgram(const std::string& node);

}  // namespace flashlink
