// Updates of three SPI chips behind the bridge, for each SPI interface type.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "firmware/firmware_image.h"
#include "flashlink_fixture.h"

namespace flashlink::testing {
namespace {

constexpr int kPages = 250;

class SpiUpdateTest : public FlashlinkFixture, public ::testing::WithParamInterface<int> {
 protected:
  // What the chips must hold: the file with page 0 rebuilt from page 247, programmed page by
  // page by address, so the rebuilt page is overwritten by page 247 itself.
  std::vector<std::uint8_t> ExpectedFlash() const {
    FirmwareImage image;
    image.bytes = firmware_;
    image.pageCount = kPages;
    RebuildSpiFirstPage(image);
    std::map<std::uint16_t, std::vector<std::uint8_t>> byAddress;
    for (int p = 0; p < kPages; ++p) {
      const auto page = image.Page(p);
      byAddress[PageAddress(page)] = std::vector<std::uint8_t>(page.begin(), page.end());
    }
    std::vector<std::uint8_t> flash;
    for (const auto& [address, page] : byAddress) {
      flash.insert(flash.end(), page.begin(), page.end());
    }
    return flash;
  }

  // Virtual times of the reports whose byte 1 is `command`, from the transcript.
  std::vector<long> TimesOf(std::uint8_t command, std::uint8_t byte2 = 0xFF) const {
    std::vector<long> times;
    for (const std::string& line : sim_->TranscriptLines()) {
      std::istringstream in(line);
      long when = 0;
      std::string direction;
      unsigned b0 = 0;
      unsigned b1 = 0;
      unsigned b2 = 0;
      in >> when >> direction >> std::hex >> b0 >> b1 >> b2;
      if (direction == "out" && b1 == command && (byte2 == 0xFF || b2 == byte2)) {
        times.push_back(when);
      }
    }
    return times;
  }
};

TEST_P(SpiUpdateTest, ThreeChipsOnePassEach) {
  Start(BridgeScenario("spi"));
  CIIapParam param = BridgeParams(GetParam(), MakeFirmwareFile(kPages));
  param.pageDelayMs = 10;  // raised to 35 for SPI
  ASSERT_EQ(RunPhase(param), kResultOk);

  const std::vector<std::uint8_t> expected = ExpectedFlash();
  for (const char* chip : {"master", "slave1", "slave2"}) {
    EXPECT_EQ(FlashOf(chip), expected) << chip;
  }
  EXPECT_EQ(MessagesOfKind(kMessageChipStart), (std::vector<std::string>{"2", "1", "0"}));
  EXPECT_EQ(MessagesOfKind(kMessageProgress).size(), 3u * kPages);
  // The chips answered Run-IAP with 0xFA, and that was taken.
  const auto info = MessagesOfKind(kMessageInfo);
  EXPECT_EQ(std::count(info.begin(), info.end(), "Run IAP ACK=FA"), 3);

  // After each page write, at least 35 ms pass before the feedback read.
  const std::vector<long> writes = TimesOf(WRITE_PAGE);
  const std::vector<long> feedback = TimesOf(CHIP_IO, 0x00);
  ASSERT_EQ(writes.size(), 3u * kPages);
  ASSERT_EQ(feedback.size(), writes.size());
  for (std::size_t i = 0; i < writes.size(); ++i) {
    ASSERT_GE(feedback[i] - writes[i], 35) << "page write " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(InterfaceTypes, SpiUpdateTest, ::testing::Values(3, 4, 5, 6));

class SpiBridgeEntryTest : public SpiUpdateTest {};

TEST_F(SpiBridgeEntryTest, IapHelloLeavesOutTheEnterWordInEveryPhase) {
  Start(BridgeScenario("spi", "enters_iap = true\n"));
  for (int phase = 0; phase < 2; ++phase) {
    CIIapParam param = BridgeParams(3, MakeFirmwareFile(kPages, 11 + static_cast<unsigned>(phase)));
    ASSERT_EQ(RunPhase(param), kResultOk) << "phase " << phase;
    EXPECT_EQ(FlashOf("master"), ExpectedFlash()) << "phase " << phase;
  }
  // No enter word was ever sent; each chip pass began with IAP_ENABLE 1 (one more opens
  // each sequence), before the chip's select.
  const auto written = Written();
  const auto key = ENTER_IAP_KEY;
  for (const auto& report : written) {
    ASSERT_FALSE(report[1] == CHIP_IO && report[2] == 4 &&
                 std::equal(key.begin(), key.end(), report.begin() + 3));
  }
  EXPECT_EQ(TimesOf(IAP_ENABLE, 1).size(), 2u * (1 + 3));
  for (std::size_t i = 0; i + 1 < written.size(); ++i) {
    if (written[i][1] == IAP_ENABLE && written[i][2] == 1 && i > 0 &&
        written[i - 1][1] != IAP_ENABLE) {
      EXPECT_EQ(written[i + 1][1], SELECT_TARGET) << "report " << i;
    }
  }
}

}  // namespace
}  // namespace flashlink::testing

namespace flashlink::testing {
namespace {

TEST_F(SpiBridgeEntryTest, FileWithoutPage247IsRefusedBeforeAnythingIsSent) {
  Start(BridgeScenario("spi"));
  CIIapParam param = BridgeParams(5, MakeFirmwareFile(247));
  library_->SetParams(&param);
  ASSERT_EQ(library_->Connect(), kResultOk);
  library_->ConfigureTarvoBridge();
  const std::size_t sent = Written().size();
  EXPECT_EQ(library_->Execute(), kResultFileTooShort);
  EXPECT_EQ(Written().size(), sent);
  EXPECT_EQ(
      MessagesOfKind(kMessageError).back(),
      "IAP file " + std::string(param.filePath) + " has 247 pages; SPI chips need at least 248");
}

}  // namespace
}  // namespace flashlink::testing
