// Reads a USB HID report descriptor the way the HID class driver's parser sizes reports:
// per direction the longest report (its fields' bits summed per report ID, rounded up
// to bytes) plus one byte for the report ID, also when the device uses no report IDs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "link/hid_platform.h"

namespace flashlink {

struct ReportDescriptorInfo {
  // True when the descriptor declares any Report ID; such a device sends the ID as byte 0.
  bool usesReportIds = false;
  // Lengths and value-capability counts. A direction without main items has length 0.
  HidCaps caps;
  // Main items with the Variable flag and a report size above 1, in descriptor order, one
  // per item (an item with several usages is one capability named by its first usage).
  // The report ID is 0 for items that no Report ID precedes.
  std::vector<HidValueCap> inputValueCaps;
  std::vector<HidValueCap> outputValueCaps;
};

// nullopt for a descriptor that does not parse: a truncated item, Pop without Push, Push
// beyond 32 levels, a declared report ID of 0 (or above 255), or collections that do not
// balance. Sizes saturate instead of wrapping; memory use is bounded by the input's length.
std::optional<ReportDescriptorInfo> ParseReportDescriptor(std::span<const std::uint8_t> bytes);

}  // namespace flashlink
