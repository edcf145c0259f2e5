// What the latest Connect, Execute, Do_IAP or ReK came to, as FlashlinkLastFailure hands it to
// the program: the result, the chip and the page where programming stopped, the system error
// of the write that did not go out, and the device's loss, each from a simulator fault.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "flashlink_fixture.h"

namespace flashlink::testing {
namespace {

FlashlinkFailure Expected(ResultCode result, int chip, int pagesWritten, int pageCount,
                          int systemError, int deviceGone) {
  return {static_cast<std::int32_t>(sizeof(FlashlinkFailure)),
          result,
          chip,
          pagesWritten,
          pageCount,
          systemError,
          deviceGone};
}

FlashlinkFailure LastFailure() {
  FlashlinkFailure failure{};
  failure.size = sizeof failure;
  EXPECT_EQ(FlashlinkLastFailure(&failure), 1);
  return failure;
}

// The fields as one text, for comparing and for the failure's report.
std::string Fields(const FlashlinkFailure& f) {
  return "{size " + std::to_string(f.size) + ", result " + std::to_string(f.result) + ", chip " +
         std::to_string(f.chip) + ", " + std::to_string(f.pagesWritten) + "/" +
         std::to_string(f.pageCount) + " pages, system error " + std::to_string(f.systemError) +
         ", device gone " + std::to_string(f.deviceGone) + "}";
}

struct FailureCase {
  const char* name;
  std::string faults;  // scenario sections
  int pages;           // of the firmware file
  bool rek;            // the phase recalibrates
  ResultCode result;   // of the phase
  FlashlinkFailure expected;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

class LastFailureTest : public FlashlinkFixture,
                        public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LastFailureTest, TellsWhatTheLatestCallCameTo) {
  const FailureCase& c = GetParam();
  Start(BridgeScenario("i2c", "", c.faults));
  CIIapParam param = BridgeParams(2, MakeFirmwareFile(c.pages));
  param.rekMode = c.rek ? 1 : 0;
  ASSERT_EQ(RunPhase(param), c.result);
  // UnConfigureTarvoBridge and disconnect followed Execute; the value is still Execute's.
  EXPECT_EQ(Fields(LastFailure()), Fields(c.expected));
}

// The I2C order: the master's first page on its own, then slave 2, slave 1 and the master.
INSTANTIATE_TEST_SUITE_P(
    Faults, LastFailureTest,
    ::testing::Values(
        FailureCase{"Success", "", 4, false, kResultOk, Expected(kResultOk, -1, 0, 0, 0, 0)},
        // Slave 1's page 3 never passes its check: pages 0 to 2 of its 6 are written.
        FailureCase{"PageFailsOnSlave1AtPage3",
                    "[fault]\nkind = corrupt_page\nchip = slave1\npage = 3\ncount = 0\n", 6, false,
                    kResultPageFailed, Expected(kResultPageFailed, 1, 3, 6, 0, 0)},
        // The device goes once it has taken its third page (slave 2's page 1): the feedback
        // read after it does not go out.
        FailureCase{"DeviceLostMidRun", "[fault]\nkind = vanish\npages = 3\n", 4, false,
                    kResultFeedbackWrite, Expected(kResultFeedbackWrite, 2, 1, 4, ENODEV, 1)},
        // Slave 1's third page write is not taken within the write's bound.
        FailureCase{"WriteNotTakenInTime",
                    "[fault]\nkind = stall\ncommand = write_page\nchip = slave1\nskip = 2\n", 5,
                    false, kResultWritePageWrite,
                    Expected(kResultWritePageWrite, 1, 2, 5, ETIMEDOUT, 0)},
        // A lost chunk is retried with its page and the run passes: the write's error stays.
        FailureCase{"ChunkLostRunPasses", "[fault]\nkind = stall\ncommand = page_data\nskip = 3\n",
                    2, false, kResultOk, Expected(kResultOk, -1, 0, 0, ETIMEDOUT, 0)},
        // After the chips' pages: no chip.
        FailureCase{"MainWordNotWritten", "[fault]\nkind = stall\ncommand = main\n", 2, false,
                    kResultMainWrite, Expected(kResultMainWrite, -1, 0, 0, ETIMEDOUT, 0)},
        FailureCase{"RecalibrationNotAcknowledged", "[fault]\nkind = drop\ncommand = rek\n", 1,
                    true, kResultRekTimeout, Expected(kResultRekTimeout, -1, 0, 0, 0, 0)}),
    [](const ::testing::TestParamInfo<FailureCase>& param) {
      return std::string(param.param.name);
    });

class LastFailureCallTest : public FlashlinkFixture {};

// A failed Connect is the latest call; before any call there is nothing to tell; each call
// starts a value of its own.
TEST_F(LastFailureCallTest, EachCallStartsAValueOfItsOwn) {
  EXPECT_EQ(Fields(LastFailure()), Fields(Expected(0, -1, 0, 0, 0, 0)));
  Start(BridgeScenario("i2c", "", "[fault]\nkind = vanish\npages = 2\n"));
  CIIapParam param = BridgeParams(2, MakeFirmwareFile(3));
  EXPECT_EQ(RunPhase(param), kResultFeedbackWrite);
  EXPECT_EQ(Fields(LastFailure()), Fields(Expected(kResultFeedbackWrite, 2, 0, 3, ENODEV, 1)));
  // The device stays away.
  EXPECT_EQ(library_->Connect(), kResultNoDevice);
  EXPECT_EQ(Fields(LastFailure()), Fields(Expected(kResultNoDevice, -1, 0, 0, 0, 0)));
}

// A bridge gone during its set-up, which no value tells of: the Execute that follows on
// that connection starts with the device gone, and its first write fails.
TEST_F(LastFailureCallTest, ALossBeforeTheCallOnItsConnectionCounts) {
  Start(BridgeScenario("i2c"));
  CIIapParam param = BridgeParams(2, MakeFirmwareFile(4));
  library_->SetParams(&param);
  ASSERT_EQ(library_->Connect(), kResultOk);
  sim_->platform()->SetPresence(sim_->board().interface(), Millis(0), Now() + Millis(30));
  library_->ConfigureTarvoBridge();
  EXPECT_EQ(Fields(LastFailure()), Fields(Expected(kResultOk, -1, 0, 0, 0, 0)));  // still Connect's
  EXPECT_EQ(library_->Do_IAP(), kResultSelectWrite);
  EXPECT_EQ(Fields(LastFailure()), Fields(Expected(kResultSelectWrite, -1, 0, 0, ENODEV, 1)));
}

// The record's size: too small, or none, and nothing is written; a larger one (a caller built
// with a later header) keeps what this library does not know, and learns how much was filled.
TEST_F(LastFailureCallTest, TheSizeSaysWhatIsFilled) {
  EXPECT_EQ(FlashlinkLastFailure(nullptr), 0);
  FlashlinkFailure small{};
  small.size = sizeof small - 1;
  small.result = 77;
  EXPECT_EQ(FlashlinkLastFailure(&small), 0);
  EXPECT_EQ(small.size, static_cast<std::int32_t>(sizeof small - 1));
  EXPECT_EQ(small.result, 77);

  struct Later {
    FlashlinkFailure known;
    std::int32_t added;
  } later{};
  later.known.size = sizeof later;
  later.added = 1234;
  EXPECT_EQ(FlashlinkLastFailure(&later.known), 1);
  EXPECT_EQ(Fields(later.known), Fields(Expected(0, -1, 0, 0, 0, 0)));
  EXPECT_EQ(later.added, 1234);
}

}  // namespace
}  // namespace flashlink::testing
