#include "link/report_descriptor.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace flashlink {
namespace {

// Item prefixes with the size bits cleared (HID 1.11, 6.2.2).
constexpr std::uint8_t kLongItemPrefix = 0xFE;

enum MainTag : std::uint8_t {
  kInput = 0x80,
  kOutput = 0x90,
  kCollection = 0xA0,
  kFeature = 0xB0,
  kEndCollection = 0xC0,
};

enum GlobalTag : std::uint8_t {
  kUsagePage = 0x04,
  kReportSize = 0x74,
  kReportId = 0x84,
  kReportCount = 0x94,
  kPush = 0xA4,
  kPop = 0xB4,
  // Logical/physical extents, unit exponent and unit do not change report sizes.
};

enum LocalTag : std::uint8_t {
  kUsage = 0x08,
  kUsageMinimum = 0x18,
};

enum ItemType : std::uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };

// The Variable flag of an Input/Output/Feature item: the field holds values, not an
// array of usage indexes.
constexpr std::uint32_t kVariableFlag = 1U << 1;

// Far deeper than any device nests Push; a fixed array keeps hostile input from growing it.
constexpr std::size_t kGlobalStackDepth = 32;

// Report IDs are one byte; 0 stands for "the device uses none".
constexpr std::size_t kReportIdCount = 256;

struct GlobalState {
  std::uint16_t usagePage = 0;
  std::uint32_t reportSize = 0;
  std::uint32_t reportCount = 0;
  std::uint8_t reportId = 0;
};

// The first usage named for the next main item. A 4-byte usage names its own page in the
// high half; a shorter one takes the usage page in force at the main item.
struct FirstUsage {
  bool present = false;
  bool hasPage = false;
  std::uint16_t page = 0;
  std::uint16_t id = 0;
};

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return a > max - b ? max : a + b;
}

// Bits per report ID of one direction.
struct DirectionSizes {
  bool hasItems = false;
  std::array<std::uint64_t, kReportIdCount> bits{};

  void Add(std::uint8_t reportId, std::uint64_t fieldBits) {
    hasItems = true;
    bits[reportId] = SaturatingAdd(bits[reportId], fieldBits);
  }

  // The longest report in bytes plus the report ID byte; 0 when the direction is unused.
  std::uint32_t ReportLength() const {
    return hasItems ? LengthOf(*std::max_element(bits.begin(), bits.end())) : 0;
  }

  static std::uint32_t LengthOf(std::uint64_t longestBits) {
    const std::uint64_t bytes = longestBits / 8 + (longestBits % 8 != 0 ? 1 : 0) + 1;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(bytes, std::numeric_limits<std::uint32_t>::max()));
  }
};

// The same for one top-level collection, kept sparse: a descriptor can open a collection
// every byte, and most use a report ID or two.
struct SparseSizes {
  bool hasItems = false;
  std::vector<std::pair<std::uint8_t, std::uint64_t>> bits;  // by report ID, first use first

  void Add(std::uint8_t reportId, std::uint64_t fieldBits) {
    hasItems = true;
    for (auto& [id, sum] : bits) {
      if (id == reportId) {
        sum = SaturatingAdd(sum, fieldBits);
        return;
      }
    }
    bits.emplace_back(reportId, fieldBits);
  }

  std::uint32_t ReportLength() const {
    std::uint64_t longest = 0;
    for (const auto& [id, sum] : bits) {
      longest = std::max(longest, sum);
    }
    return hasItems ? DirectionSizes::LengthOf(longest) : 0;
  }
};

struct CollectionSizes {
  SparseSizes input;
  SparseSizes output;
};

}  // namespace

std::optional<ReportDescriptorInfo> ParseReportDescriptor(std::span<const std::uint8_t> bytes) {
  ReportDescriptorInfo info;
  GlobalState global;
  std::array<GlobalState, kGlobalStackDepth> globalStack{};
  std::size_t globalDepth = 0;
  FirstUsage usage;
  std::size_t collectionDepth = 0;
  DirectionSizes input;
  DirectionSizes output;
  // The top-level collection that main items belong to, while one is open.
  std::optional<std::size_t> topLevel;
  std::vector<CollectionSizes> collectionSizes;  // one per entry of info.collections

  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::uint8_t prefix = bytes[pos];
    const std::size_t left = bytes.size() - pos - 1;

    if (prefix == kLongItemPrefix) {
      // Long items: data size, long tag, data. No standard long tag exists; skip them.
      if (left < 2 || left - 2 < bytes[pos + 1]) {
        return std::nullopt;
      }
      pos += 3 + std::size_t{bytes[pos + 1]};
      continue;
    }

    const std::size_t dataSize = (prefix & 0x03) == 3 ? 4 : (prefix & 0x03);
    if (left < dataSize) {
      return std::nullopt;
    }
    std::uint32_t data = 0;
    for (std::size_t i = 0; i < dataSize; ++i) {
      data |= std::uint32_t{bytes[pos + 1 + i]} << (8 * i);
    }
    pos += 1 + dataSize;

    const auto tag = static_cast<std::uint8_t>(prefix & 0xFC);
    switch ((prefix >> 2) & 0x03) {
      case kMain: {
        DirectionSizes* sizes = nullptr;
        std::vector<HidValueCap>* caps = nullptr;
        SparseSizes* collectionSized = nullptr;
        std::vector<HidValueCap>* collectionCaps = nullptr;
        CollectionInfo* collection = topLevel ? &info.collections[*topLevel] : nullptr;
        const std::uint16_t usagePage = usage.hasPage ? usage.page : global.usagePage;
        switch (tag) {
          case kInput:
            sizes = &input;
            caps = &info.inputValueCaps;
            if (collection != nullptr) {
              collectionSized = &collectionSizes[*topLevel].input;
              collectionCaps = &collection->inputValueCaps;
              auto& ids = collection->inputReportIds;
              const auto at = std::lower_bound(ids.begin(), ids.end(), global.reportId);
              if (at == ids.end() || *at != global.reportId) {
                ids.insert(at, global.reportId);
              }
            }
            break;
          case kOutput:
            sizes = &output;
            caps = &info.outputValueCaps;
            if (collection != nullptr) {
              collectionSized = &collectionSizes[*topLevel].output;
              collectionCaps = &collection->outputValueCaps;
            }
            break;
          case kFeature:
            break;  // feature reports are not part of the capabilities the link reads
          case kCollection:
            if (collectionDepth == 0) {
              CollectionInfo opened;
              opened.usagePage = usagePage;
              opened.usage = usage.id;
              topLevel = info.collections.size();
              info.collections.push_back(std::move(opened));
              collectionSizes.emplace_back();
            }
            ++collectionDepth;
            break;
          case kEndCollection:
            if (collectionDepth == 0) {
              return std::nullopt;
            }
            --collectionDepth;
            if (collectionDepth == 0) {
              topLevel.reset();
            }
            break;
          default:
            break;  // reserved main tags carry no fields
        }
        const std::uint64_t fieldBits = std::uint64_t{global.reportSize} * global.reportCount;
        if (sizes != nullptr) {
          sizes->Add(global.reportId, fieldBits);
        }
        if (collectionSized != nullptr) {
          collectionSized->Add(global.reportId, fieldBits);
        }
        if (caps != nullptr && (data & kVariableFlag) != 0 && global.reportSize > 1) {
          HidValueCap cap;
          cap.reportId = global.reportId;
          cap.usagePage = usagePage;
          cap.usage = usage.id;
          cap.bitSize = global.reportSize;
          cap.reportCount = global.reportCount;
          caps->push_back(cap);
          if (collectionCaps != nullptr) {
            collectionCaps->push_back(cap);
          }
        }
        usage = {};  // local items apply to the next main item only
        break;
      }
      case kGlobal:
        switch (tag) {
          case kUsagePage:
            global.usagePage = static_cast<std::uint16_t>(data & 0xFFFF);
            break;
          case kReportSize:
            global.reportSize = data;
            break;
          case kReportCount:
            global.reportCount = data;
            break;
          case kReportId:
            // 0 is reserved for "no report IDs" and cannot be declared.
            if (data == 0 || data >= kReportIdCount) {
              return std::nullopt;
            }
            global.reportId = static_cast<std::uint8_t>(data);
            info.usesReportIds = true;
            break;
          case kPush:
            if (globalDepth == kGlobalStackDepth) {
              return std::nullopt;
            }
            globalStack[globalDepth++] = global;
            break;
          case kPop:
            if (globalDepth == 0) {
              return std::nullopt;
            }
            global = globalStack[--globalDepth];
            break;
          default:
            break;
        }
        break;
      case kLocal:
        if ((tag == kUsage || tag == kUsageMinimum) && !usage.present) {
          usage.present = true;
          usage.hasPage = dataSize == 4;
          usage.page = static_cast<std::uint16_t>(data >> 16);
          usage.id = static_cast<std::uint16_t>(data & 0xFFFF);
        }
        break;
      default:
        break;  // reserved item type
    }
  }

  // The kernel refuses a descriptor whose collections do not close; so do we.
  if (collectionDepth != 0) {
    return std::nullopt;
  }

  info.caps.inputReportLength = input.ReportLength();
  info.caps.outputReportLength = output.ReportLength();
  info.caps.numberInputValueCaps = static_cast<std::uint32_t>(info.inputValueCaps.size());
  info.caps.numberOutputValueCaps = static_cast<std::uint32_t>(info.outputValueCaps.size());
  for (std::size_t i = 0; i < info.collections.size(); ++i) {
    CollectionInfo& collection = info.collections[i];
    collection.caps.inputReportLength = collectionSizes[i].input.ReportLength();
    collection.caps.outputReportLength = collectionSizes[i].output.ReportLength();
    collection.caps.numberInputValueCaps =
        static_cast<std::uint32_t>(collection.inputValueCaps.size());
    collection.caps.numberOutputValueCaps =
        static_cast<std::uint32_t>(collection.outputValueCaps.size());
  }
  return info;
}

std::string CollectionPath(const std::string& node, std::size_t index) {
  return node + '#' + std::to_string(index + 1);
}

CollectionPathParts SplitCollectionPath(const std::string& path) {
  const std::size_t mark = path.rfind('#');
  if (mark == std::string::npos || mark + 1 == path.size()) {
    return {path, std::nullopt};
  }
  std::size_t number = 0;
  const char* first = path.data() + mark + 1;
  const char* last = path.data() + path.size();
  const auto [end, error] = std::from_chars(first, last, number);
  if (error != std::errc{} || end != last || number == 0 || *first == '0') {
    return {path, std::nullopt};
  }
  return {path.substr(0, mark), number - 1};
}

}  // namespace flashlink
