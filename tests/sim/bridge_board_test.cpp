/*
 * Runs the simulated bridge and its chips through the link and checks the answers and the flash
 * that result. BridgeTest starts one scenario and connects before each test; the page tests then
 * select a chip, stage a page, write it and read the feedback. HelloTest builds a scenario for
 * each row, sends a whole configuration and times the greeting that follows. Sleeps move the
 * simulated time, so programming times and latencies can be checked to the millisecond.
 */
#include "sim/bridge_board.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace flashlink::testing {
namespace {

// Blank chips (their boot loaders run from power-up), so a page can be sent at once.
constexpr std::string_view kBridge = R"(
[scenario]
device = bridge
[bridge]
bus = i2c
[master]
address = 0x20
boots_to = iap
[slave1]
address = 0x30
boots_to = iap
program_ms = 20
[slave2]
address = 0x40
)";

constexpr int kMaster = 0x20;
constexpr int kSlave1 = 0x30;
constexpr int kSlave2 = 0x40;  // runs its main program
constexpr std::uint16_t kPageAddress = 0x0040;

class BridgeTest : public SimFixture {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on a connected
  // link.
  void SetUp() override {
    Start(kBridge);
    ASSERT_TRUE(TestLink().Connect(kIapProductId));
  }
};

// One pass through the page sequence: what is sent, then what must come back. In the two optional
// answers, nullopt means that no answer may come.
struct PageCase {
  const char* name;
  int chip;
  bool runIap;
  bool badChecksum;
  // Handed to StagePage as the chunk to leave out; the rows with nullopt stage the whole page.
  std::optional<std::size_t> missingChunk;
  // Simulated time between the answer to the write and the feedback read. Slave1 programs for 20
  // ms, so 18 ms finds it still at work and 35 ms finds it done.
  Millis beforeFeedback;
  std::optional<std::uint8_t> writeAnswer;
  std::optional<std::uint8_t> feedback;
  // Whether the flash must end with the new page or still hold the preloaded one.
  bool programmed;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const PageCase& c, std::ostream* out) {
  *out << c.name;
}

class PageProgrammingTest : public BridgeTest, public ::testing::WithParamInterface<PageCase> {};

// Select, Run-IAP, select again, three chunks, write page, feedback read.
TEST_P(PageProgrammingTest, ProgramsOnlyAWholeGoodPage) {
  const PageCase& c = GetParam();
  // These names are the scenario's section names, which Preload and Flash take. An address that is
  // neither of the first two falls through to slave2.
  const std::string chip = c.chip == kMaster ? "master" : c.chip == kSlave1 ? "slave1" : "slave2";
  // The old page has the same address but another fill than the new one, so the final comparison
  // can tell a programmed page from an untouched one.
  const sim::Page before = MakePage(kPageAddress, 0x10);
  ASSERT_TRUE(sim_->board().Preload(chip, before));
  sim::Page page = MakePage(kPageAddress, 0x77);
  if (c.badChecksum) {
    // Changed after the page was built, so its contents and its checksum no longer match.
    page[kPageSize - 1] ^= 0x01;
  }

  ASSERT_TRUE(Send(MakeSelectTarget(Shape(), c.chip)));
  if (c.runIap) {
    const std::optional<std::uint8_t> ack = Ask(MakeRunIap(Shape(), c.chip));
    // A chip in its boot loader acknowledges Run-IAP with its own address; slave2 runs its main
    // program and stays silent.
    EXPECT_EQ(ack, c.chip == kSlave2 ? std::nullopt : std::optional<std::uint8_t>(c.chip));
  }
  ASSERT_TRUE(Send(MakeSelectTarget(Shape(), c.chip)));
  StagePage(page, c.missingChunk);
  // This answer doesn't prove that anything was programmed: the rows with a wrong checksum or
  // without Run-IAP expect kPageTaken too. Only a missing chunk changes it, and the feedback tells
  // the rest.
  EXPECT_EQ(Ask(MakeCommand(Shape(), WRITE_PAGE)), c.writeAnswer);
  clock_->Sleep(c.beforeFeedback);
  EXPECT_EQ(Ask(MakeChipRead(Shape(), 2)), c.feedback);

  const auto flash = sim_->Flash(chip);
  ASSERT_TRUE(flash);
  // The preload put an entry at this address, so at() has one to find even in the rows that
  // program nothing.
  EXPECT_EQ(flash->at(kPageAddress), c.programmed ? page : before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageProgrammingTest,
    ::testing::Values(PageCase{"GoodPage", kSlave1, true, false, std::nullopt, Millis(35),
                               kPageTaken, kPageGood, true},
                      PageCase{"MasterNeedsNoRunIap", kMaster, false, false, std::nullopt,
                               Millis(0), kPageTaken, kPageGood, true},
                      PageCase{"WrongChecksum", kSlave1, true, true, std::nullopt, Millis(35),
                               kPageTaken, sim::kFeedbackBadChecksum, false},
                      PageCase{"MissingChunk", kSlave1, true, false, 1, Millis(35),
                               sim::kPageIncomplete, sim::kFeedbackNoPage, false},
                      PageCase{"SlaveWithoutRunIap", kSlave1, false, false, std::nullopt,
                               Millis(35), kPageTaken, sim::kFeedbackNoPage, false},
                      PageCase{"FeedbackWhileProgramming", kSlave1, true, false, std::nullopt,
                               Millis(18), kPageTaken, kPageTaken, true},
                      PageCase{"ChipRunningItsMainProgram", kSlave2, true, false, std::nullopt,
                               Millis(35), kPageTaken, 0x00, false}),
    [](const ::testing::TestParamInfo<PageCase>& param) { return std::string(param.param.name); });

// Both pages have address 0x0000 but different fills, so a page that reached the wrong chip would
// show in the comparison at the end.
TEST_F(BridgeTest, TwoChipsKeepSeparateFlash) {
  const sim::Page forMaster = MakePage(0x0000, 0x01);
  const sim::Page forSlave = MakePage(0x0000, 0x02);
  for (const auto& [chip, page] : {std::pair{kMaster, forMaster}, std::pair{kSlave1, forSlave}}) {
    ASSERT_TRUE(Send(MakeSelectTarget(Shape(), chip)));
    ASSERT_EQ(Ask(MakeRunIap(Shape(), chip)), chip);
    ASSERT_TRUE(Send(MakeSelectTarget(Shape(), chip)));
    StagePage(page);
    ASSERT_EQ(Ask(MakeCommand(Shape(), WRITE_PAGE)), kPageTaken);
    // Longer than slave1's 20 ms of programming; a feedback read during that time would give
    // kPageTaken instead of kPageGood.
    clock_->Sleep(Millis(35));
    ASSERT_EQ(Ask(MakeChipRead(Shape(), 2)), kPageGood);
  }
  EXPECT_EQ(sim_->Flash("master")->at(0), forMaster);
  EXPECT_EQ(sim_->Flash("slave1")->at(0), forSlave);
  EXPECT_TRUE(sim_->Flash("slave2")->empty());
}

TEST_F(BridgeTest, ChipTrafficGoesToTheMasterUntilASelectNamesAChip) {
  const ChipWord unlock = UNLOCK_KEY;
  // The unlock word has to come directly before the recalibrate word, or the chip stays silent.
  ASSERT_TRUE(Send(MakeChipWord(Shape(), unlock)));
  EXPECT_EQ(Ask(MakeChipWord(Shape(), kRecalibrateWord)), 0x66);

  ASSERT_TRUE(Send(MakeSelectTarget(Shape(), 0x50)));  // no chip has this address
  ASSERT_TRUE(Send(MakeChipWord(Shape(), unlock)));
  // The same two words as before, so the silence comes from the selected address alone.
  EXPECT_EQ(Ask(MakeChipWord(Shape(), kRecalibrateWord)), std::nullopt);
}

TEST_F(BridgeTest, ReportsWithAReportIdAreNotTheBridges) {
  ASSERT_TRUE(Send(MakeSelectTarget(Shape(), kMaster)));
  // The two requests differ only in the report shape, so the answer to the second shows that the
  // master was ready and the first was ignored for its ID.
  EXPECT_EQ(Ask(MakeRunIap(ReportShape{3, kReportSize}, kMaster)), std::nullopt);
  EXPECT_EQ(Ask(MakeRunIap(Shape(), kMaster)), kMaster);
}

// The configuration of the bridge for an interface type, vddLevel 1 and vioLevel 1.
std::vector<BridgeReport> Configuration(std::uint8_t interfaceByte, bool spi, bool i2c) {
  const ReportShape shape = ShapeOf(TestLink());
  std::vector<BridgeReport> reports = {
      MakeCommand(shape, POWER, std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x80}),
      MakeCommand(shape, POWER, std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x82}),
      MakeCommand(shape, INTERFACE_SELECT,
                  std::vector<std::uint8_t>{0x00, 0x80, interfaceByte, 0x82}),
      MakeCommand(shape, SIGNALS, std::vector<std::uint8_t>{0x00, 0x00, 0x04, 0x08}),
      MakeCommand(shape, POWER, std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0xA2})};
  if (i2c) {
    reports.push_back(MakeCommand(shape, I2C_SETUP, std::vector<std::uint8_t>{0x20, 0, 0, 0}));
  }
  // This last report ends the configuration, and the hello is timed from it. SPI ends with SIGNALS
  // and the other case with BUS_SETUP.
  reports.push_back(spi ? MakeCommand(shape, SIGNALS, std::vector<std::uint8_t>{0, 0, 0, 0x08})
                        : MakeCommand(shape, BUS_SETUP, std::vector<std::uint8_t>{0x28, 0, 0, 0}));
  return reports;
}

struct HelloCase {
  const char* name;
  // Lines for the [bridge] section, without a final line end and without a new section header,
  // because hello_ms is appended after them and must land in the same section.
  const char* bridgeKeys;
  std::uint8_t interfaceByte;
  std::optional<std::array<std::uint8_t, 4>> hello;
  Millis after;  // from the last configuration report
};

void PrintTo(const HelloCase& c, std::ostream* out) {
  *out << c.name;
}

class HelloTest : public SimFixture, public ::testing::WithParamInterface<HelloCase> {};

TEST_P(HelloTest, ComesAfterTheBusSetUpThatEndsTheConfiguration) {
  const HelloCase& c = GetParam();
  Start(std::string("[scenario]\ndevice = bridge\nlatency_ms = 2\n[bridge]\n") + c.bridgeKeys +
        "\nhello_ms = 40\n[master]\naddress = 0x20\n");
  ASSERT_TRUE(TestLink().Connect(kIapProductId));
  const bool spi = c.interfaceByte != 0x81;
  for (const BridgeReport& report : Configuration(c.interfaceByte, spi, !spi)) {
    ASSERT_TRUE(Send(report));
    clock_->Sleep(Millis(20));
  }
  // The loop also sleeps 20 ms after the last report, so that report went out 20 ms ago.
  const Millis sent = Now() - Millis(20);
  const std::optional<Answer10> hello = Wait(6000);
  ASSERT_EQ(hello.has_value(), c.hello.has_value());
  if (hello) {
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::array{(*hello)[2], (*hello)[3], (*hello)[4], (*hello)[5]}), *c.hello);
  }
  // With a hello this is latency_ms plus hello_ms, 2 + 40 = 42, of which the loop's sleep has
  // already used 20.
  EXPECT_EQ(Now() - sent, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HelloTest,
    ::testing::Values(
        HelloCase{"I2c", "bus = i2c", 0x81, std::array<std::uint8_t, 4>{0x55, 0x55, 0x55, 0x55},
                  Millis(42)},
        HelloCase{"SpiEnteringIapByItself", "bus = spi\nenters_iap = yes", 0x82,
                  std::array<std::uint8_t, 4>{0x55, 0x55, 0x80, 0x80}, Millis(42)},
        // A controller on the other bus never answers: the whole 6000 ms pass, on virtual time.
        HelloCase{"WrongBus", "bus = spi", 0x81, std::nullopt, Millis(20 + 6000)}),
    [](const ::testing::TestParamInfo<HelloCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace flashlink::testing
