// The vendor's HID interfaces as this machine shows them (sysfs and /dev/hidraw* on Linux;
// the Win32 HID backend on Windows, where each top-level collection is an interface of its
// own): their IDs, their report lengths, each top-level collection of a node, and whether
// this user may open them and no other program holds them. It answers the first question
// of a station that finds no device: is it there, and may we use it?
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/build_settings.h"
#include "link/hid_platform.h"
#include "link/hid_probe.h"
#include "link/report_descriptor.h"

namespace burnbox::cli {

// The vendor whose interfaces are listed: the one the library takes, fixed at build time.
inline constexpr std::uint16_t kListedVendorId = flashlink::build::kVendorId;

// A question about a device node: may this user open it, does another program hold it.
using NodeAccess = std::function<bool(const std::string& node)>;

struct HidInterface {
  std::string name;  // hidrawN
  std::string node;  // /dev/hidrawN
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  // What --device / FLASHLINK_DEVICE can choose it by besides the node; empty: not told.
  std::string serial;
  std::string usbPort;
  bool nodeExists = false;
  bool accessible = false;
  bool busy = false;  // another program holds it
  // Lengths from the report descriptor; none when it cannot be read or does not parse.
  std::optional<flashlink::ReportDescriptorInfo> descriptor;
  // What the listing says in place of the lengths when there is no descriptor.
  std::string noDescriptor = "report descriptor unreadable";
};

// The interfaces of `vendorId`, by hidraw number.
std::vector<HidInterface> ListVendorInterfaces(
    std::uint16_t vendorId, const flashlink::HidrawRoots& roots = {},
    const NodeAccess& access = flashlink::CanOpenForReadAndWrite,
    const NodeAccess& busy = flashlink::HeldByAnotherProgram);

// The interfaces of `vendorId` that `platform` lists, in its order (on Windows: the Win32
// backend's, one per top-level collection). Each is opened for a moment to read its IDs,
// lengths and value capabilities, as discovery does; one that another program holds is not
// opened: it is listed busy, with the IDs the system tells of it and no lengths.
std::vector<HidInterface> ListVendorInterfaces(std::uint16_t vendorId,
                                               flashlink::HidPlatform& platform);

// The machine's own interfaces of `vendorId`: hidraw's on Linux, the Win32 backend's on
// Windows.
std::vector<HidInterface> ListMachineInterfaces(std::uint16_t vendorId);

// One line per node (with its serial number and USB port path when sysfs tells them); a
// node with several top-level collections gets one more line per
// collection (its path, usage page and usage, report lengths). The interface that an
// update would take for a product is marked: on the IAP product the first one, otherwise
// the first whose first output field is report 3 and the first whose first input field is
// report 2. A line saying so when there is none.
std::string DescribeInterfaces(const std::vector<HidInterface>& interfaces, std::uint16_t vendorId);

// What to tell a user when the run found no device, or only busy ones: whether nodes of the
// vendor exist that another program holds or that this user cannot open, and what to do
// about it (on Linux a udev rule; on Windows the system refused the open).
std::string NoDeviceAdvice(const std::vector<HidInterface>& interfaces, std::uint16_t vendorId);

}  // namespace burnbox::cli
