// A whole update of three I2C chips behind the bridge, through the exported API.
#include <gtest/gtest.h>

#include <algorithm>

#include "firmware/firmware_image.h"
#include "flashlink_fixture.h"

namespace flashlink::testing {
namespace {

class I2cUpdateTest : public FlashlinkFixture {};

TEST_F(I2cUpdateTest, ThreeChipsGetTheWholeFile) {
  Start(BridgeScenario("i2c"));
  // RunPhase takes the parameters by reference, and the run writes into them, so param is read
  // again below for its file path and pid. 300 pages are more than one byte can count, so a page
  // index cut to 8 bits would show in the flash comparison.
  CIIapParam param = BridgeParams(2, MakeFirmwareFile(300));
  ASSERT_EQ(RunPhase(param), kResultOk);

  // FlashOf joins the pages in address order and gives no bytes for a chip without flash, so a
  // missing or misplaced page fails here. The master's page 0 is sent twice but must appear once.
  for (const char* chip : {"master", "slave1", "slave2"}) {
    EXPECT_EQ(FlashOf(chip), firmware_) << chip;
  }
  // The master's first-page pass, then one full pass per chip, slaves first.
  EXPECT_EQ(MessagesOfKind(kMessageChipStart), (std::vector<std::string>{"0", "2", "1", "0"}));
  const std::vector<std::string> progress = MessagesOfKind(kMessageProgress);
  // The first-page pass gives one progress message and each full pass 300, so 901 in all. Index 0
  // is the first-page pass, 1 to 300 are slave 2's pass, and the last is the end of the master's.
  ASSERT_EQ(progress.size(), 1u + 3u * 300u);
  EXPECT_EQ(progress.front(), "1/300");
  EXPECT_EQ(progress[1], "1/300");
  EXPECT_EQ(progress[300], "300/300");
  EXPECT_EQ(progress.back(), "300/300");
  const std::vector<std::string> info = MessagesOfKind(kMessageInfo);
  // A text that was not said gets info.size() as its position, so it can never come before another
  // one.
  const auto position = [&info](const std::string& text) {
    return std::find(info.begin(), info.end(), text) - info.begin();
  };
  EXPECT_LT(position("Waiting Hello..."), position("55 55 55 55"));
  EXPECT_LT(position("55 55 55 55"), position("Succeed to open IAP file " +
                                              std::string(param.filePath) + " with 300 pages"));
  EXPECT_LT(position("Succeed to burn slave 2"), position("Succeed to burn slave 1"));
  EXPECT_LT(position("Succeed to burn slave 1"), position("Succeed to burn master"));
  EXPECT_TRUE(MessagesOfKind(kMessageError).empty());
  EXPECT_EQ(param.pid, 0x0b);  // bridge mode writes the IAP product ID back
}

// Bytes 1.. of each report that reaches the bridge in a two-page update of the master
// alone; every byte after the listed ones is 0.
TEST_F(I2cUpdateTest, ReportSequenceOfASmallUpdate) {
  Start(BridgeScenario("i2c"));
  CIIapParam param = BridgeParams(2, MakeFirmwareFile(2));
  // With both slave addresses 0, the expected reports below select no chip but 0x20.
  param.slave1Addr = 0;
  param.slave2Addr = 0;
  ASSERT_EQ(RunPhase(param), kResultOk);

  const auto key = ENTER_IAP_KEY;
  using Bytes = std::vector<std::uint8_t>;
  // Cuts the 132-byte page at `base` into 61 + 61 + 10 bytes. Three header bytes and 61 data bytes
  // fill the 64 bytes of a report. The offset in the header counts from the start of the page, not
  // of the image: for base 132 the last chunk says 122 and carries firmware bytes 254 to 263.
  const auto chunks = [](const Bytes& page, std::size_t base) {
    std::vector<Bytes> reports;
    for (const auto& [offset, count] :
         {std::pair<std::size_t, std::size_t>{0, 61}, {61, 61}, {122, 10}}) {
      Bytes report = {PAGE_DATA, static_cast<std::uint8_t>(offset),
                      static_cast<std::uint8_t>(count)};
      report.insert(report.end(), page.begin() + static_cast<long>(base + offset),
                    page.begin() + static_cast<long>(base + offset + count));
      reports.push_back(report);
    }
    return reports;
  };
  std::vector<Bytes> expected = {{POWER, 0, 0, 0, 0x80},
                                 {POWER, 0, 0, 0, 0x82},
                                 {INTERFACE_SELECT, 0, 0x80, 0x81, 0x82},
                                 {SIGNALS, 0, 0, 4, 8},
                                 {POWER, 0, 0, 0, 0xA2},
                                 {I2C_SETUP, 0x20, 0, 0, 0},
                                 {BUS_SETUP, 0x28, 0, 0, 0},
                                 {POST_HELLO},
                                 {CHIP_IO, 4, 0x53, 0x00, 0, 1},
                                 {CHIP_IO, 4, 0x53, 0xF0, 0, 1},
                                 {CHIP_IO, 4, 0x53, 0xE0, 0, 1},
                                 {CHIP_IO, 4, 0x53, 0x10, 0, 1},
                                 // Execute: bridge start, master into IAP mode
                                 {IAP_ENABLE, 1},
                                 {SELECT_TARGET, 0x84, 0x20},
                                 {CHIP_IO, 4, key[0], key[1], key[2], key[3]},
                                 // first-page pass: handshake, page 0
                                 {SELECT_TARGET, 0x84, 0x20},
                                 {CHIP_IO, 1, 0x10},
                                 {SELECT_TARGET, 0x84, 0x20}};
  // A page costs five reports: its three chunks, then WRITE_PAGE once all its data is over, then
  // one CHIP_IO.
  const auto addPage = [&](std::size_t base) {
    for (const Bytes& chunk : chunks(firmware_, base)) {
      expected.push_back(chunk);
    }
    expected.push_back({WRITE_PAGE});
    expected.push_back({CHIP_IO, 0, 2});
  };
  addPage(0);
  // full pass: no handshake for the master of an I2C run
  expected.push_back({SELECT_TARGET, 0x84, 0x20});
  // In the first-page pass the handshake stands between two selections; without it they follow
  // each other directly.
  expected.push_back({SELECT_TARGET, 0x84, 0x20});
  // Page 0 goes out again although the first-page pass has already sent it: the full pass starts
  // from the beginning of the file.
  addPage(0);
  addPage(132);
  // The closing reports undo the start in order: SIGNALS change while MODE_HOLD is 1, and
  // IAP_ENABLE 0, the counterpart of the earlier IAP_ENABLE 1, comes last.
  for (const Bytes& tail : std::vector<Bytes>{{MODE_HOLD, 1},
                                              {SIGNALS, 0, 0, 0, 0},
                                              {SIGNALS, 0, 0, 0, 8},
                                              {MODE_HOLD, 0},
                                              {SELECT_TARGET, 0x84, 0x20},
                                              {CHIP_IO, 4, 'M', 'a', 'i', 'n'},
                                              {IAP_ENABLE, 0}}) {
    expected.push_back(tail);
  }

  const std::vector<Bytes> written = Written();
  // Must stop the test on a mismatch, since the loop indexes both lists by the same i. The list
  // comes to 42 reports: 18 before the first page, 5 for it, 2 selections, 10 for the full pass
  // and 7 at the end.
  ASSERT_EQ(written.size(), expected.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    // 65 bytes are the report ID, which is 0, and 64 bytes of content. The size is asserted first
    // because the next lines read byte 0 and step past it.
    ASSERT_EQ(written[i].size(), 65u) << "report " << i;
    EXPECT_EQ(written[i][0], 0) << "report " << i;
    Bytes tail(written[i].begin() + 1, written[i].end());
    Bytes want = expected[i];
    // Pads the short form with zeros, so {POST_HELLO} is compared as 1 byte and 63 zeros.
    want.resize(64, 0);
    EXPECT_EQ(tail, want) << "report " << i;
  }
}

TEST_F(I2cUpdateTest, EraseModeWritesTheErasePatternIntoEveryChip) {
  Start(BridgeScenario("i2c"));
  CIIapParam param = BridgeParams(2, "");
  param.eraseMode = true;
  param.eraseFrom = 0x0000;
  // The end is inclusive: 0x0000 to 0x01FF is 512 words, or 8 pages of 64 words.
  param.eraseTo = 0x01FF;
  param.eraseValue = 0xFFFF;
  ASSERT_EQ(RunPhase(param), kResultOk);
  bool valid = false;
  const std::vector<std::uint8_t> pattern = BuildErasePages(0, 0x1FF, 0xFFFF, valid);
  for (const char* chip : {"master", "slave1", "slave2"}) {
    EXPECT_EQ(FlashOf(chip), pattern) << chip;
  }
  // Erasing has no first-page pass, so the leading "0" of a file update is absent.
  EXPECT_EQ(MessagesOfKind(kMessageChipStart), (std::vector<std::string>{"2", "1", "0"}));
  const std::vector<std::string> info = MessagesOfKind(kMessageInfo);
  EXPECT_NE(std::find(info.begin(), info.end(), "Start to erase 0x00~0x1FF using value of 0xffff"),
            info.end());
}

TEST_F(I2cUpdateTest, BadEraseRangeTouchesNothing) {
  Start(BridgeScenario("i2c"));
  // The first range is 63 words, one short of a page; the second ends where it starts; the third
  // runs backwards.
  for (const auto& [from, to] : {std::pair{0x0000, 0x003E}, {0x0040, 0x0040}, {0x0080, 0x0040}}) {
    CIIapParam param = BridgeParams(2, "");
    param.eraseMode = true;
    param.eraseFrom = from;
    param.eraseTo = to;
    library_->SetParams(&param);
    // Every round connects again because the refused Execute of the round before has closed the
    // link.
    ASSERT_EQ(library_->Connect(), kResultOk);
    library_->ConfigureTarvoBridge();
    // Counted after the bridge set-up, which writes reports of its own, and afresh in each round
    // because the transcript of the one simulation keeps growing.
    const std::size_t before = Written().size();
    EXPECT_EQ(library_->Execute(), kResultEraseRange);
    EXPECT_EQ(Written().size(), before);
    EXPECT_FALSE(library_->IsConnect());
  }
}

}  // namespace
}  // namespace flashlink::testing
