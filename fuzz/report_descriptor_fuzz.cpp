// Feeds arbitrary bytes to the report-descriptor parser. A descriptor comes from the device,
// so a broken or hostile one must neither crash the parser nor make it contradict itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <vector>

#include "link/report_descriptor.h"

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// The shortest length a report can have and still hold the field of `cap`.
std::uint64_t LengthNeeded(const flashlink::HidValueCap& cap) {
  const std::uint64_t bits = std::uint64_t{cap.bitSize} * cap.reportCount;
  const std::uint64_t bytes = bits / 8 + (bits % 8 != 0 ? 1 : 0) + 1;
  return bytes < std::numeric_limits<std::uint32_t>::max()
             ? bytes
             : std::numeric_limits<std::uint32_t>::max();
}

void CheckDirection(const std::vector<flashlink::HidValueCap>& caps, std::uint32_t count,
                    std::uint32_t length, bool usesReportIds, std::size_t inputSize) {
  Check(caps.size() == count);
  // Every value capability is an item of at least two bytes (a main item with data).
  Check(caps.size() <= inputSize / 2);
  for (const auto& cap : caps) {
    Check(cap.bitSize > 1);
    Check(usesReportIds || cap.reportId == 0);
    Check(length >= LengthNeeded(cap));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto info = flashlink::ParseReportDescriptor(bytes);
  if (!info) {
    return 0;
  }
  CheckDirection(info->inputValueCaps, info->caps.numberInputValueCaps,
                 info->caps.inputReportLength, info->usesReportIds, size);
  CheckDirection(info->outputValueCaps, info->caps.numberOutputValueCaps,
                 info->caps.outputReportLength, info->usesReportIds, size);
  // Each top-level collection is a part of the whole: its own capabilities, no longer
  // reports, and input report IDs in ascending order.
  Check(info->collections.size() <= size);
  for (const auto& collection : info->collections) {
    CheckDirection(collection.inputValueCaps, collection.caps.numberInputValueCaps,
                   collection.caps.inputReportLength, info->usesReportIds, size);
    CheckDirection(collection.outputValueCaps, collection.caps.numberOutputValueCaps,
                   collection.caps.outputReportLength, info->usesReportIds, size);
    Check(collection.caps.inputReportLength <= info->caps.inputReportLength);
    Check(collection.caps.outputReportLength <= info->caps.outputReportLength);
    Check(collection.inputValueCaps.size() <= info->inputValueCaps.size());
    for (std::size_t i = 1; i < collection.inputReportIds.size(); ++i) {
      Check(collection.inputReportIds[i - 1] < collection.inputReportIds[i]);
    }
  }
  return 0;
}
