// Programming runs that Execute and Do_IAP refuse before anything goes to the device: a
// record that names no chip (the USB sequence used to switch the touch device and pass, the
// bridge sequences to pass with nothing programmed), and a page delay above the longest that
// a run takes (INT_MAX used to pause for months). A negative delay is no pause: the run is
// the one of a delay of 0, with the interface type's floor as ever.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engines/bridge_commands.h"
#include "firmware/interface_types.h"  // kFeedbackDelayFloorMs
#include "flashlink_fixture.h"

namespace flashlink::testing {
namespace {

constexpr int kUsb = 1;
constexpr int kI2c = 2;
constexpr int kSpi = 3;

constexpr char kNoChip[] =
    "No chip to program: the master, slave 1 and slave 2 addresses are all 0";

std::string ScenarioFor(int interfaceType) {
  if (interfaceType == kUsb) {
    return "[scenario]\ndevice = usb\n[usb]\nproduct_id = 0x0C10\n[master]\naddress = 0x20\n"
           "[slave1]\naddress = 0x22\n[slave2]\naddress = 0x24\n";
  }
  return BridgeScenario(interfaceType == kI2c ? "i2c" : "spi");
}

std::string TooLong(int delayMs) {
  return "Page delay of " + std::to_string(delayMs) +
         " ms is longer than the 1000 ms that a run takes at most";
}

ResultCode LastResult() {
  FlashlinkFailure failure{};
  failure.size = sizeof failure;
  EXPECT_EQ(FlashlinkLastFailure(&failure), 1);
  return failure.result;
}

class RefusedRunTest : public FlashlinkFixture {
 protected:
  // The three chips of the scenario, and a file that the type takes.
  CIIapParam Params(int interfaceType) {
    CIIapParam param =
        BridgeParams(interfaceType, MakeFirmwareFile(interfaceType >= kSpi ? 248 : 2));
    if (interfaceType == kUsb) {
      param.viaBridge = false;
      param.pid = 0x0C10;
    }
    return param;
  }

  // Connects (and configures the bridge) for `param`: what a run sends comes after this.
  std::size_t Prepare(CIIapParam& param) {
    library_->SetParams(&param);
    EXPECT_EQ(library_->Connect(), kResultOk);
    if (param.viaBridge) {
      library_->ConfigureTarvoBridge();
    }
    RecordedMessages().clear();
    return Written().size();
  }

  // Do_IAP and then Execute refuse the run with `expected` and `message` as their one
  // message each, and not one report goes out: the USB touch device is not switched.
  void ExpectRefused(CIIapParam& param, ResultCode expected, const std::string& message) {
    const std::size_t prepared = Prepare(param);
    const Millis start = Now();
    EXPECT_EQ(library_->Do_IAP(), expected);
    EXPECT_EQ(Now(), start);
    EXPECT_EQ(library_->Execute(), expected);
    EXPECT_EQ(LastResult(), expected);
    EXPECT_EQ(Written().size(), prepared);
    EXPECT_EQ(RecordedMessages(),
              (std::vector<Message>{{message, kMessageError}, {message, kMessageError}}));
    EXPECT_FALSE(library_->IsConnect());
  }
};

struct NoChipCase {
  const char* name;
  int interfaceType;
  bool erase;
  bool recalibrate;
};

void PrintTo(const NoChipCase& c, std::ostream* out) {
  *out << c.name;
}

class NoChipTest : public RefusedRunTest, public ::testing::WithParamInterface<NoChipCase> {};

TEST_P(NoChipTest, RefusedBeforeAnythingIsSentUnlessItRecalibrates) {
  const NoChipCase& c = GetParam();
  Start(ScenarioFor(c.interfaceType));
  CIIapParam param = Params(c.interfaceType);
  param.masterAddr = 0;
  param.slave1Addr = 0;
  param.slave2Addr = 0;
  if (c.erase) {
    param.eraseMode = true;
    param.eraseFrom = 0x00;
    param.eraseTo = 0x7F;
    param.eraseValue = 0xFFFF;
  }
  if (!c.recalibrate) {
    ExpectRefused(param, kResultNoChip, kNoChip);
    return;
  }
  // The recalibration names no chip: it is no programming run, and it goes out as ever.
  param.rekMode = 1;
  const std::size_t prepared = Prepare(param);
  EXPECT_EQ(library_->Execute(), kResultOk);
  EXPECT_GT(Written().size(), prepared);
  EXPECT_TRUE(MessagesOfKind(kMessageError).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, NoChipTest,
                         ::testing::Values(NoChipCase{"UsbIsNotSwitched", kUsb, false, false},
                                           NoChipCase{"I2c", kI2c, false, false},
                                           NoChipCase{"Spi", kSpi, false, false},
                                           NoChipCase{"I2cErase", kI2c, true, false},
                                           NoChipCase{"I2cRecalibration", kI2c, false, true}),
                         [](const ::testing::TestParamInfo<NoChipCase>& tested) {
                           return std::string(tested.param.name);
                         });

struct DelayCase {
  const char* name;
  int interfaceType;
  int delayMs;
  ResultCode expected;
  // A run that is taken: the pause after each page write, against the one of a delay of 0.
  int addedPauseMs = 0;
};

void PrintTo(const DelayCase& c, std::ostream* out) {
  *out << c.name;
}

class PageDelayTest : public RefusedRunTest, public ::testing::WithParamInterface<DelayCase> {
 protected:
  // From report `first` on: the time from each page write to the feedback read after it.
  std::vector<long long> PageWriteGaps(std::size_t first) const {
    const auto sent = Sent();
    std::vector<long long> gaps;
    long long written = -1;
    for (std::size_t i = first; i < sent.size(); ++i) {
      const auto& [when, bytes] = sent[i];
      if (bytes[1] == WRITE_PAGE) {
        written = when;
      } else if (written >= 0 && bytes[1] == CHIP_IO && bytes[2] == 0 && bytes[3] == 2) {
        gaps.push_back(when - written);
        written = -1;
      }
    }
    return gaps;
  }
};

TEST_P(PageDelayTest, AboveTheLongestIsRefusedBeforeAnythingIsSent) {
  const DelayCase& c = GetParam();
  Start(ScenarioFor(c.interfaceType));
  CIIapParam param = Params(c.interfaceType);
  if (c.expected != kResultOk) {
    param.pageDelayMs = c.delayMs;
    ExpectRefused(param, c.expected, TooLong(c.delayMs));
    return;
  }
  // The master alone: a run with a delay of 0, then the same with the case's delay.
  param.slave1Addr = 0;
  param.slave2Addr = 0;
  ASSERT_EQ(RunPhase(param), kResultOk);
  const std::vector<long long> plain = PageWriteGaps(0);
  const std::size_t first = Written().size();
  param.pageDelayMs = c.delayMs;
  ASSERT_EQ(RunPhase(param), kResultOk);
  const std::vector<long long> delayed = PageWriteGaps(first);
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(delayed.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(delayed[i] - plain[i], c.addedPauseMs) << "page write " << i;
  }
}

// The USB and SPI types raise every delay to 35 ms, a negative one too; 0 is that as well.
INSTANTIATE_TEST_SUITE_P(
    Table, PageDelayTest,
    ::testing::Values(DelayCase{"I2cAtTheLongest", kI2c, 1000, kResultOk, 1000},
                      DelayCase{"I2cJustAbove", kI2c, 1001, kResultPageDelayTooLong},
                      DelayCase{"I2cIntMax", kI2c, INT_MAX, kResultPageDelayTooLong},
                      DelayCase{"SpiIntMax", kSpi, INT_MAX, kResultPageDelayTooLong},
                      DelayCase{"UsbIntMaxIsNotSwitched", kUsb, INT_MAX, kResultPageDelayTooLong},
                      DelayCase{"I2cMinusOneIsNoPause", kI2c, -1, kResultOk, 0},
                      DelayCase{"I2cIntMinIsNoPause", kI2c, INT_MIN, kResultOk, 0},
                      DelayCase{"SpiIntMinIsTheFloor", kSpi, INT_MIN, kResultOk, 0},
                      DelayCase{"SpiAtTheLongest", kSpi, 1000, kResultOk,
                                1000 - kFeedbackDelayFloorMs}),
    [](const ::testing::TestParamInfo<DelayCase>& tested) {
      return std::string(tested.param.name);
    });

}  // namespace
}  // namespace flashlink::testing
