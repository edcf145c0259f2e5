/*
 * Builds the reports for the bridge board and compares them byte by byte; nothing is sent and no
 * device is needed. Byte 0 comes from the shape and byte 1 is the command, with its arguments
 * behind. The layout tests then have ExpectZerosFrom check that the rest of the report is zero.
 */
#include "engines/bridge_commands.h"

#include <gtest/gtest.h>

#include <numeric>

namespace flashlink {
namespace {

// Every byte past `named` is zero.
void ExpectZerosFrom(const BridgeReport& report, std::size_t named) {
  // A failed ASSERT leaves only this helper, so one stray byte is reported once and the calling
  // test goes on.
  for (std::size_t i = named; i < report.size(); ++i) {
    ASSERT_EQ(report[i], 0) << "byte " << i;
  }
}

TEST(BridgeCommandsTest, SelectTargetAndRunIapForAddress0x20) {
  const ReportShape shape{3, kReportSize};
  const BridgeReport select = MakeSelectTarget(shape, 0x20);
  ASSERT_EQ(select.size(), 65u);
  EXPECT_EQ(select[0], 3);
  EXPECT_EQ(select[1], SELECT_TARGET);
  EXPECT_EQ(select[2], 0x84);
  EXPECT_EQ(select[3], 0x20);
  ExpectZerosFrom(select, 4);

  const BridgeReport runIap = MakeRunIap(shape, 0x20);
  EXPECT_EQ(runIap[1], CHIP_IO);
  EXPECT_EQ(runIap[2], 1);
  EXPECT_EQ(runIap[3], 0x10);
  ExpectZerosFrom(runIap, 4);
}

TEST(BridgeCommandsTest, AddressesAreCutToTheirLowByte) {
  const BridgeReport select = MakeSelectTarget({0, kReportSize}, 0x1A4);
  EXPECT_EQ(select[3], 0xA4);
  // The address is cut first and halved after: 0x1A4 becomes 0xA4, then 0x52. Halving first would
  // give 0xD2.
  EXPECT_EQ(MakeRunIap({0, kReportSize}, 0x1A4)[3], 0x52);
}

TEST(BridgeCommandsTest, ChipWordsAndReads) {
  const BridgeReport main = MakeChipWord({0, kReportSize}, kMainWord);
  EXPECT_EQ(main[2], 4);
  EXPECT_EQ(main[3], 'M');
  EXPECT_EQ(main[6], 'n');
  ExpectZerosFrom(main, 7);

  const BridgeReport feedback = MakeChipRead({0, kReportSize}, 2);
  // A read writes no bytes, so the count in byte 2 is zero and the number wanted stands in byte 3.
  EXPECT_EQ(feedback[2], 0);
  EXPECT_EQ(feedback[3], 2);
  ExpectZerosFrom(feedback, 4);

  EXPECT_EQ(RegisterReadWord(0xF0), (ChipWord{0x53, 0xF0, 0x00, 0x01}));
}

TEST(BridgeCommandsTest, PageIsStagedInChunksOfOutputLengthMinusFour) {
  struct Case {
    std::size_t length;
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
  };
  // The counts add up to the 132 bytes of a page: at length 65, 61 + 61 + 10. Length 136 just fits
  // a whole page, and length 4 leaves no room for data.
  for (const Case& c :
       {Case{65, {{0, 61}, {61, 61}, {122, 10}}}, Case{64, {{0, 60}, {60, 60}, {120, 12}}},
        Case{136, {{0, 132}}}, Case{4, {}}}) {
    std::vector<std::pair<std::size_t, std::size_t>> got;
    for (const PageChunk& chunk : PageChunks(c.length)) {
      got.emplace_back(chunk.offset, chunk.count);
    }
    EXPECT_EQ(got, c.chunks) << "length " << c.length;
  }
}

TEST(BridgeCommandsTest, PageDataCarriesItsSliceOnly) {
  std::vector<std::uint8_t> page(kPageSize);
  // Byte i holds i + 1, so the slice from 122 must start with 123 and end with 132.
  std::iota(page.begin(), page.end(), std::uint8_t{1});
  const BridgeReport last = MakePageData({0, kReportSize}, page, 122, 10);
  EXPECT_EQ(last[1], PAGE_DATA);
  EXPECT_EQ(last[2], 122);
  EXPECT_EQ(last[3], 10);
  EXPECT_EQ(last[4], 123);
  EXPECT_EQ(last[13], 132);
  ExpectZerosFrom(last, 14);
}

}  // namespace
}  // namespace flashlink
