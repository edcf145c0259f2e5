#include "link/report_descriptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace flashlink {

// Printing and comparison for readable failures.
inline bool operator==(const HidValueCap& a, const HidValueCap& b) {
  return std::tie(a.reportId, a.usagePage, a.usage, a.bitSize, a.reportCount) ==
         std::tie(b.reportId, b.usagePage, b.usage, b.bitSize, b.reportCount);
}

inline void PrintTo(const HidValueCap& cap, std::ostream* os) {
  *os << "{id " << int{cap.reportId} << ", page 0x" << std::hex << cap.usagePage << ", usage 0x"
      << cap.usage << std::dec << ", " << cap.bitSize << " bits x " << cap.reportCount << "}";
}

namespace {

using Bytes = std::vector<std::uint8_t>;
using Caps = std::vector<HidValueCap>;

// A vendor page with 64 bytes each way and no report IDs, like the bridge board's.
const Bytes kVendorUnnumbered = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x81, 0x02,        //   Input (Data, Var, Abs)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x91, 0x02,        //   Output (Data, Var, Abs)
    0xC0,              // End Collection
};

// A vendor page with input report 2 and output report 3, 64 bytes after the ID each.
const Bytes kVendorNumbered = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x02,        //   Report ID (2)
    0x09, 0x02,        //   Usage (2)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x40,        //   Report Count (64)
    0x81, 0x02,        //   Input (Data, Var, Abs)
    0x85, 0x03,        //   Report ID (3)
    0x09, 0x03,        //   Usage (3)
    0x91, 0x02,        //   Output (Data, Var, Abs)
    0xC0,              // End Collection
};

// A touch screen's interface: a digitizer (report 1: tip switch, padding, contact id, X, Y,
// contact count = 7 bytes; feature 10), a mouse (report 4: 3 buttons, padding, X and Y = 5
// bytes) and a vendor collection (input 2 of 6 bytes, output 3 of 64 bytes).
const Bytes kTouchScreen = {
    0x05, 0x0D,        // Usage Page (Digitizer)
    0x09, 0x04,        // Usage (Touch Screen)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x01,        //   Report ID (1)
    0x09, 0x22,        //   Usage (Finger)
    0xA1, 0x02,        //   Collection (Logical)
    0x09, 0x42,        //     Usage (Tip Switch)
    0x15, 0x00,        //     Logical Minimum (0)
    0x25, 0x01,        //     Logical Maximum (1)
    0x75, 0x01,        //     Report Size (1)
    0x95, 0x01,        //     Report Count (1)
    0x81, 0x02,        //     Input (Data, Var, Abs)         1 bit: no capability
    0x95, 0x07,        //     Report Count (7)
    0x81, 0x03,        //     Input (Const, Var, Abs)        padding
    0x75, 0x08,        //     Report Size (8)
    0x09, 0x51,        //     Usage (Contact Identifier)
    0x95, 0x01,        //     Report Count (1)
    0x81, 0x02,        //     Input (Data, Var, Abs)
    0x05, 0x01,        //     Usage Page (Generic Desktop)
    0x26, 0xFF, 0x0F,  //     Logical Maximum (4095)
    0x75, 0x10,        //     Report Size (16)
    0x55, 0x0E,        //     Unit Exponent (-2)
    0x65, 0x11,        //     Unit (cm)
    0x09, 0x30,        //     Usage (X)
    0x35, 0x00,        //     Physical Minimum (0)
    0x46, 0xB5, 0x04,  //     Physical Maximum (1205)
    0x81, 0x02,        //     Input (Data, Var, Abs)
    0x46, 0x8A, 0x03,  //     Physical Maximum (906)
    0x09, 0x31,        //     Usage (Y)
    0x81, 0x02,        //     Input (Data, Var, Abs)
    0xC0,              //   End Collection
    0x05, 0x0D,        //   Usage Page (Digitizer)
    0x09, 0x54,        //   Usage (Contact Count)
    0x25, 0x7F,        //   Logical Maximum (127)
    0x75, 0x08,        //   Report Size (8)
    0x81, 0x02,        //   Input (Data, Var, Abs)
    0x85, 0x0A,        //   Report ID (10)
    0x09, 0x55,        //   Usage (Contact Count Maximum)
    0xB1, 0x02,        //   Feature (Data, Var, Abs)
    0xC0,              // End Collection
    0x05, 0x01,        // Usage Page (Generic Desktop)
    0x09, 0x02,        // Usage (Mouse)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x04,        //   Report ID (4)
    0x09, 0x01,        //   Usage (Pointer)
    0xA1, 0x00,        //   Collection (Physical)
    0x05, 0x09,        //     Usage Page (Button)
    0x19, 0x01,        //     Usage Minimum (1)
    0x29, 0x03,        //     Usage Maximum (3)
    0x25, 0x01,        //     Logical Maximum (1)
    0x95, 0x03,        //     Report Count (3)
    0x75, 0x01,        //     Report Size (1)
    0x81, 0x02,        //     Input (Data, Var, Abs)         1 bit: no capability
    0x95, 0x01,        //     Report Count (1)
    0x75, 0x05,        //     Report Size (5)
    0x81, 0x01,        //     Input (Const, Array, Abs)      padding
    0x05, 0x01,        //     Usage Page (Generic Desktop)
    0x09, 0x30,        //     Usage (X)
    0x09, 0x31,        //     Usage (Y)
    0x16, 0x01, 0x80,  //     Logical Minimum (-32767)
    0x26, 0xFF, 0x7F,  //     Logical Maximum (32767)
    0x75, 0x10,        //     Report Size (16)
    0x95, 0x02,        //     Report Count (2)
    0x81, 0x06,        //     Input (Data, Var, Rel)
    0xC0,              //   End Collection
    0xC0,              // End Collection
    0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x02,        //   Report ID (2)
    0x09, 0x02,        //   Usage (2)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x06,        //   Report Count (6)
    0x81, 0x02,        //   Input (Data, Var, Abs)
    0x85, 0x03,        //   Report ID (3)
    0x09, 0x03,        //   Usage (3)
    0x95, 0x40,        //   Report Count (64)
    0x91, 0x02,        //   Output (Data, Var, Abs)
    0xC0,              // End Collection
};

// Long items between short ones, and a Pop that brings back 8 x 4 after 16 x 16. The input
// names its usage with a 4-byte Usage that carries its own page.
const Bytes kLongItemsAndPush = {
    0x06, 0x00, 0xFF,              // Usage Page (vendor 0xFF00)
    0x09, 0x01,                    // Usage (1)
    0xA1, 0x01,                    // Collection (Application)
    0x75, 0x08,                    //   Report Size (8)
    0x95, 0x04,                    //   Report Count (4)
    0xA4,                          //   Push
    0x75, 0x10,                    //   Report Size (16)
    0x95, 0x10,                    //   Report Count (16)
    0xFE, 0x03, 0x12, 0xAA, 0xBB,  //   long item, 3 data bytes
    0xCC,                          //
    0x0B, 0x30, 0x00, 0x01, 0x00,  //   Usage (Generic Desktop: X)
    0x81, 0x02,                    //   Input (Data, Var, Abs)     32 bytes
    0xB4,                          //   Pop
    0x09, 0x03,                    //   Usage (3)
    0x91, 0x02,                    //   Output (Data, Var, Abs)    4 bytes
    0xFE, 0x00, 0x34,              //   long item, no data
    0xC0,                          // End Collection
};

// Reports in one direction only; the other has length 0.
const Bytes kInputOnly = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x0A,        //   Report Count (10)
    0x81, 0x02,        //   Input (Data, Var, Abs)
    0xC0,              // End Collection
};

// Fields so wide that their bit counts overflow 64 bits when summed.
const Bytes kAbsurdSizes = {
    0x77, 0xFF, 0xFF, 0xFF, 0xFF,  // Report Size (0xFFFFFFFF)
    0x97, 0xFF, 0xFF, 0xFF, 0xFF,  // Report Count (0xFFFFFFFF)
    0x81, 0x02,                    // Input (Data, Var, Abs)
    0x81, 0x02,                    // Input (Data, Var, Abs)
};

struct ParseCase {
  std::string name;
  Bytes descriptor;
  bool usesReportIds;
  std::uint32_t inputLength;
  std::uint32_t outputLength;
  Caps input;
  Caps output;
};

// Test names and listings show the row's name rather than its bytes.
void PrintTo(const ParseCase& row, std::ostream* os) {
  *os << row.name;
}

constexpr std::uint32_t kMaxLength = std::numeric_limits<std::uint32_t>::max();

// clang-format off
const ParseCase kParseCases[] = {
    // name, descriptor, uses IDs, input length, output length, input caps, output caps
    {"VendorUnnumbered", kVendorUnnumbered, false, 65, 65,
     {{0, 0xFF00, 0x01, 8, 64}},
     {{0, 0xFF00, 0x01, 8, 64}}},
    {"VendorNumbered", kVendorNumbered, true, 65, 65,
     {{2, 0xFF00, 0x02, 8, 64}},
     {{3, 0xFF00, 0x03, 8, 64}}},
    {"TouchScreen", kTouchScreen, true, 8, 65,
     {{1, 0x0D, 0x51, 8, 1},
      {1, 0x01, 0x30, 16, 1},
      {1, 0x01, 0x31, 16, 1},
      {1, 0x0D, 0x54, 8, 1},
      {4, 0x01, 0x30, 16, 2},
      {2, 0xFF00, 0x02, 8, 6}},
     {{3, 0xFF00, 0x03, 8, 64}}},
    {"LongItemsAndPush", kLongItemsAndPush, false, 33, 5,
     {{0, 0x01, 0x30, 16, 16}},
     {{0, 0xFF00, 0x03, 8, 4}}},
    {"InputOnly", kInputOnly, false, 11, 0,
     {{0, 0xFF00, 0x00, 8, 10}},
     {}},
    {"AbsurdSizesSaturate", kAbsurdSizes, false, kMaxLength, 0,
     {{0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF}, {0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF}},
     {}},
    {"Empty", {}, false, 0, 0, {}, {}},
};
// clang-format on

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, LengthsAndValueCaps) {
  const ParseCase& c = GetParam();
  const auto info = ParseReportDescriptor(c.descriptor);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->usesReportIds, c.usesReportIds);
  EXPECT_EQ(info->caps.inputReportLength, c.inputLength);
  EXPECT_EQ(info->caps.outputReportLength, c.outputLength);
  EXPECT_EQ(info->inputValueCaps, c.input);
  EXPECT_EQ(info->outputValueCaps, c.output);
  EXPECT_EQ(info->caps.numberInputValueCaps, c.input.size());
  EXPECT_EQ(info->caps.numberOutputValueCaps, c.output.size());
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ParseTest, testing::ValuesIn(kParseCases),
                         [](const auto& row) { return row.param.name; });

struct RejectCase {
  std::string name;
  Bytes descriptor;
};

Bytes Cut(const Bytes& bytes, std::size_t size) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

const RejectCase kRejectCases[] = {
    // Cut inside Logical Maximum (255), a 2-byte item.
    {"TruncatedShortItem", Cut(kVendorUnnumbered, 11)},
    {"TruncatedFourByteItem", {0x77, 0xFF, 0xFF}},
    {"TruncatedLongItem", {0xFE, 0x05, 0x10, 0x01, 0x02}},
    {"LongItemWithoutTag", {0xFE, 0x00}},
    {"PopWithoutPush", {0x75, 0x08, 0xB4, 0x81, 0x02}},
    {"PushBeyondDepth", Bytes(33, 0xA4)},
    {"ReportIdZero", {0x85, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}},
    {"ReportIdAboveByte", {0x86, 0x00, 0x01}},
    {"EndCollectionWithoutCollection", {0xC0}},
    {"CollectionNotClosed", Cut(kVendorUnnumbered, kVendorUnnumbered.size() - 1)},
};

void PrintTo(const RejectCase& row, std::ostream* os) {
  *os << row.name;
}

class RejectTest : public testing::TestWithParam<RejectCase> {};

TEST_P(RejectTest, GivesNothing) {
  EXPECT_FALSE(ParseReportDescriptor(GetParam().descriptor).has_value());
}

INSTANTIATE_TEST_SUITE_P(Descriptors, RejectTest, testing::ValuesIn(kRejectCases),
                         [](const auto& row) { return row.param.name; });

// A touch screen's digitizer alone: report 1 with a tip switch, padding, X and Y (5 bytes).
const Bytes kDigitizer = {
    0x05, 0x0D,        // Usage Page (Digitizer)
    0x09, 0x04,        // Usage (Touch Screen)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x01,        //   Report ID (1)
    0x09, 0x42,        //   Usage (Tip Switch)
    0x15, 0x00,        //   Logical Minimum (0)
    0x25, 0x01,        //   Logical Maximum (1)
    0x75, 0x01,        //   Report Size (1)
    0x95, 0x01,        //   Report Count (1)
    0x81, 0x02,        //   Input (Data, Var, Abs)         1 bit: no capability
    0x95, 0x07,        //   Report Count (7)
    0x81, 0x03,        //   Input (Const, Var, Abs)        padding
    0x05, 0x01,        //   Usage Page (Generic Desktop)
    0x26, 0xFF, 0x0F,  //   Logical Maximum (4095)
    0x75, 0x10,        //   Report Size (16)
    0x95, 0x02,        //   Report Count (2)
    0x09, 0x30,        //   Usage (X)
    0x09, 0x31,        //   Usage (Y)
    0x81, 0x02,        //   Input (Data, Var, Abs)
    0xC0,              // End Collection
};

Bytes Concat(const Bytes& first, const Bytes& second) {
  Bytes bytes = first;
  bytes.insert(bytes.end(), second.begin(), second.end());
  return bytes;
}

struct CollectionRow {
  std::uint16_t usagePage;
  std::uint16_t usage;
  std::uint32_t inputLength;
  std::uint32_t outputLength;
  Caps input;
  Caps output;
  std::vector<std::uint8_t> inputReportIds;
};

struct CollectionCase {
  std::string name;
  Bytes descriptor;
  std::vector<CollectionRow> collections;
};

void PrintTo(const CollectionCase& row, std::ostream* os) {
  *os << row.name;
}

const CollectionRow kVendorCollection = {
    0xFF00, 0x01, 65, 65, {{2, 0xFF00, 0x02, 8, 64}}, {{3, 0xFF00, 0x03, 8, 64}}, {2}};
const CollectionRow kDigitizerCollection = {0x0D, 0x04, 6, 0, {{1, 0x01, 0x30, 16, 2}}, {}, {1}};

// clang-format off
const CollectionCase kCollectionCases[] = {
    {"VendorFirst", Concat(kVendorNumbered, kDigitizer),
     {kVendorCollection, kDigitizerCollection}},
    {"TouchFirst", Concat(kDigitizer, kVendorNumbered),
     {kDigitizerCollection, kVendorCollection}},
    // Each collection's lengths come from its own reports: the digitizer's report 1 is 7
    // bytes, the vendor's input report 2 only 6; its feature report 10 counts nowhere.
    {"DigitizerMouseVendor", kTouchScreen,
     {{0x0D, 0x04, 8, 0,
       {{1, 0x0D, 0x51, 8, 1}, {1, 0x01, 0x30, 16, 1}, {1, 0x01, 0x31, 16, 1},
        {1, 0x0D, 0x54, 8, 1}},
       {}, {1}},
      {0x01, 0x02, 6, 0, {{4, 0x01, 0x30, 16, 2}}, {}, {4}},
      {0xFF00, 0x01, 7, 65, {{2, 0xFF00, 0x02, 8, 6}}, {{3, 0xFF00, 0x03, 8, 64}}, {2}}}},
    {"SingleWithoutReportIds", kVendorUnnumbered,
     {{0xFF00, 0x01, 65, 65, {{0, 0xFF00, 0x01, 8, 64}}, {{0, 0xFF00, 0x01, 8, 64}}, {0}}}},
    // Items outside every collection belong to none.
    {"NoCollection", kAbsurdSizes, {}},
};
// clang-format on

class CollectionTest : public testing::TestWithParam<CollectionCase> {};

TEST_P(CollectionTest, EachTopLevelCollectionHasItsOwnCapsAndLengths) {
  const CollectionCase& c = GetParam();
  const auto info = ParseReportDescriptor(c.descriptor);
  ASSERT_TRUE(info.has_value());
  ASSERT_EQ(info->collections.size(), c.collections.size());
  EXPECT_EQ(info->SplitsIntoCollections(), c.collections.size() > 1);
  for (std::size_t i = 0; i < c.collections.size(); ++i) {
    SCOPED_TRACE("collection " + std::to_string(i + 1));
    const CollectionInfo& got = info->collections[i];
    const CollectionRow& want = c.collections[i];
    EXPECT_EQ(got.usagePage, want.usagePage);
    EXPECT_EQ(got.usage, want.usage);
    EXPECT_EQ(got.caps.inputReportLength, want.inputLength);
    EXPECT_EQ(got.caps.outputReportLength, want.outputLength);
    EXPECT_EQ(got.inputValueCaps, want.input);
    EXPECT_EQ(got.outputValueCaps, want.output);
    EXPECT_EQ(got.caps.numberInputValueCaps, want.input.size());
    EXPECT_EQ(got.caps.numberOutputValueCaps, want.output.size());
    EXPECT_EQ(got.inputReportIds, want.inputReportIds);
  }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, CollectionTest, testing::ValuesIn(kCollectionCases),
                         [](const auto& row) { return row.param.name; });

TEST(ReportDescriptorTest, CollectionPathsNameTheNodeAndTheCollection) {
  EXPECT_EQ(CollectionPath("/dev/hidraw3", 1), "/dev/hidraw3#2");
  const CollectionPathParts parts = SplitCollectionPath("/dev/hidraw3#2");
  EXPECT_EQ(parts.node, "/dev/hidraw3");
  EXPECT_EQ(parts.collection, std::optional<std::size_t>(1));
  for (const char* whole :
       {"/dev/hidraw3", "/dev/hidraw3#", "/dev/hidraw3#0", "/dev/hidraw3#x", "/dev/hidraw3#02"}) {
    EXPECT_EQ(SplitCollectionPath(whole).node, whole);
    EXPECT_EQ(SplitCollectionPath(whole).collection, std::nullopt) << whole;
  }
}

TEST(ReportDescriptorTest, PushAtDepthLimitStillParses) {
  Bytes descriptor(32, 0xA4);
  descriptor.insert(descriptor.end(), 32, 0xB4);
  EXPECT_TRUE(ParseReportDescriptor(descriptor).has_value());
}

}  // namespace
}  // namespace flashlink
