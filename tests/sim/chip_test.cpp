/*
 * Tests the simulated chip by itself, with no bridge, link or clock: each step hands the chip its
 * own time. A row configures one chip and feeds it steps in order, so the mode and unlock state
 * left by one step decide the answer to the next. A separate test checks the page checksum and
 * address helpers.
 */
#include "sim/chip.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace flashlink::sim {
namespace {

constexpr std::uint8_t kAddress = 0x20;

std::vector<std::uint8_t> Bytes(const ChipWord& word) {
  return {word.begin(), word.end()};
}
// The Run-IAP word is the chip's address shifted right by one: 0x20 gives 0x10. The 0x11 in the
// table therefore belongs to address 0x22, and this chip ignores it.
const std::vector<std::uint8_t> kRunIap = {kAddress >> 1};

// One CHIP_IO for the chip: bytes to pass, or (when `read` is set) a read of that many.
struct Step {
  // Not used when `read` is set.
  std::vector<std::uint8_t> write;
  std::size_t read = 0;
  // A point in time, not a delay since the step before.
  Millis at{0};
  // Left empty, the chip must stay silent.
  std::optional<Answer> answer;
};

struct WordCase {
  const char* name;
  ChipConfig config;
  std::vector<Step> steps;
};

void PrintTo(const WordCase& c, std::ostream* out) {
  *out << c.name;
}

ChipConfig Config(EnterWord word = EnterWord::kKey) {
  ChipConfig config;
  config.address = kAddress;
  config.enterWord = word;
  return config;
}

class ChipWordTest : public ::testing::TestWithParam<WordCase> {};

// One chip lives through all steps of a row. A mismatch doesn't stop the loop, and the step number
// in the message tells which answer was wrong.
TEST_P(ChipWordTest, AnswersOnlyWhatTheChipAccepts) {
  Chip chip(GetParam().config);
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    const std::optional<Answer> answer =
        step.read != 0 ? chip.Read(step.read, step.at) : chip.Write(step.write, step.at);
    EXPECT_EQ(answer, step.answer) << "step " << i;
  }
}

// The busy time counts from the enter word. In the table that word comes at 100 ms, so Run-IAP at
// 129 still gets kChipBusy and at 130, exactly 30 ms later, gets the address.
ChipConfig Busy() {
  ChipConfig config = Config();
  config.enterBusy = Millis(30);
  return config;
}
ChipConfig AnswersFa() {
  ChipConfig config = Config();
  config.runIapAnswersFa = true;
  return config;
}
// The letter is the last of the four status bytes: 'X' is read back as U, V, W, X.
ChipConfig Status(std::uint8_t letter) {
  ChipConfig config = Config();
  config.bootStatus = letter;
  return config;
}

const Answer kAddressAnswer = {kAddress};
const Answer kRecalibratedAnswer = {0x66, 0x66, 0x66, 0x66};

// The recalibrate row shows that an unlock is good for the very next word only: the first
// recalibrate uses it up, so a second one gets no answer, and a main word in between cancels it as
// well. The unlock itself is never answered.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChipWordTest,
    ::testing::Values(
        WordCase{"MainProgramKnowsNoRunIap", Config(), {{kRunIap, 0, Millis(0), std::nullopt}}},
        WordCase{"EnterKeyThenRunIap",
                 Config(),
                 {{Bytes(ENTER_IAP_KEY), 0, Millis(0), kAddressAnswer},
                  {kRunIap, 0, Millis(0), kAddressAnswer}}},
        WordCase{"EiapChipIgnoresTheKey",
                 Config(EnterWord::kEiap),
                 {{Bytes(ENTER_IAP_KEY), 0, Millis(0), std::nullopt},
                  {kRunIap, 0, Millis(0), std::nullopt}}},
        WordCase{"EiapChipTakesEiap",
                 Config(EnterWord::kEiap),
                 {{Bytes(kEnterIapWord), 0, Millis(0), kAddressAnswer},
                  {kRunIap, 0, Millis(0), kAddressAnswer}}},
        WordCase{"BusyBootLoaderAnswersE0",
                 Busy(),
                 {{Bytes(ENTER_IAP_KEY), 0, Millis(100), kAddressAnswer},
                  {kRunIap, 0, Millis(129), Answer{kChipBusy}},
                  {kRunIap, 0, Millis(130), kAddressAnswer}}},
        WordCase{"SpiChipAnswersFa",
                 AnswersFa(),
                 {{Bytes(ENTER_IAP_KEY), 0, Millis(0), kAddressAnswer},
                  {kRunIap, 0, Millis(0), Answer{kPageTaken}}}},
        WordCase{"RunIapForAnotherAddress",
                 Config(),
                 {{Bytes(ENTER_IAP_KEY), 0, Millis(0), kAddressAnswer},
                  {{0x11}, 0, Millis(0), std::nullopt}}},
        WordCase{"MainLeavesIapMode",
                 Config(),
                 {{Bytes(ENTER_IAP_KEY), 0, Millis(0), kAddressAnswer},
                  {Bytes(kMainWord), 0, Millis(0), std::nullopt},
                  {kRunIap, 0, Millis(0), std::nullopt}}},
        WordCase{"RecalibrateOnlyRightAfterUnlock",
                 Config(),
                 {{Bytes(kRecalibrateWord), 0, Millis(0), std::nullopt},
                  {Bytes(UNLOCK_KEY), 0, Millis(0), std::nullopt},
                  {Bytes(kRecalibrateWord), 0, Millis(0), kRecalibratedAnswer},
                  {Bytes(kRecalibrateWord), 0, Millis(0), std::nullopt},
                  {Bytes(UNLOCK_KEY), 0, Millis(0), std::nullopt},
                  {Bytes(kMainWord), 0, Millis(0), std::nullopt},
                  {Bytes(kRecalibrateWord), 0, Millis(0), std::nullopt}}},
        WordCase{"BootCodeStatus", Status('X'), {{{}, 4, Millis(0), Answer{'U', 'V', 'W', 'X'}}}}),
    [](const ::testing::TestParamInfo<WordCase>& param) { return std::string(param.param.name); });

TEST(ChipTest, ChecksumIsTheSumOfTheFirst65Words) {
  Page page{};
  page[0] = 0x40;  // address 0x0040
  // Fills words 1 to 64, bytes 2 to 129, which with the address word makes the 65 words that are
  // summed. 64 * 0xFFFF is 0x3FFFC0; adding 0x40 gives 0x400000, whose low 16 bits are zero.
  for (std::size_t i = 2; i < 130; i += 2) {
    page[i] = 0xFF;
    page[i + 1] = 0xFF;
  }
  // 0x0040 + 64 * 0xFFFF wraps to 0.
  EXPECT_EQ(PageChecksum(page), 0x0000);
  // The stored checksum at byte 130 is still zero from the initialiser, which happens to be the
  // right sum.
  EXPECT_TRUE(PageChecksumHolds(page));
  // Byte 130 lies past the summed words, so this changes the stored checksum and not the sum.
  page[130] = 0x01;
  EXPECT_FALSE(PageChecksumHolds(page));
  EXPECT_EQ(PageAddress(page), 0x0040);
}

}  // namespace
}  // namespace flashlink::sim
