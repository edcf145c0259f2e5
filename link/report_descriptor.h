// Reads a USB HID report descriptor the way the HID class driver's parser sizes reports:
// per direction the longest report (its fields' bits summed per report ID, rounded up
// to bytes) plus one byte for the report ID, also when the device uses no report IDs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/hid_platform.h"

namespace flashlink {

// One top-level collection: what the other platform shows as a HID interface of its own.
struct CollectionInfo {
  // The usage that names the collection (Touch Screen 0x0D:0x04, Mouse 0x01:0x02, ...).
  std::uint16_t usagePage = 0;
  std::uint16_t usage = 0;
  // Lengths and value-capability counts of the collection's own reports alone.
  HidCaps caps;
  std::vector<HidValueCap> inputValueCaps;
  std::vector<HidValueCap> outputValueCaps;
  // The report IDs of its input reports, ascending (0 for reports that no Report ID
  // precedes): a reader of the collection takes only these.
  std::vector<std::uint8_t> inputReportIds;
};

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
  // The top-level collections in descriptor order. Main items outside every top-level
  // collection count above but belong to none of them.
  std::vector<CollectionInfo> collections;

  // Whether the node shows each collection as an interface of its own: it has more than
  // one. A node with one collection (or none) is one interface with the numbers above.
  bool SplitsIntoCollections() const { return collections.size() > 1; }
};

// nullopt for a descriptor that does not parse: a truncated item, Pop without Push, Push
// beyond 32 levels, a declared report ID of 0 (or above 255), or collections that do not
// balance. Sizes saturate instead of wrapping; memory use is bounded by the input's length.
std::optional<ReportDescriptorInfo> ParseReportDescriptor(std::span<const std::uint8_t> bytes);

// A node that splits into collections shows one path per collection: the node's path,
// '#', and the collection's number from 1 in descriptor order ("/dev/hidraw3#2").
std::string CollectionPath(const std::string& node, std::size_t index);

struct CollectionPathParts {
  std::string node;
  std::optional<std::size_t> collection;  // from 0; none for a path without "#N"
};
// The parts of a path; a path without a well-formed "#N" is a node path as it stands.
CollectionPathParts SplitCollectionPath(const std::string& path);

}  // namespace flashlink
