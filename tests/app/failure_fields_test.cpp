// The worker hands each phase's library value to the view, and the lines beneath a failure
// come from its fields and the last error's text: the real library on the simulated bridge
// board with three I2C chips.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/run/failure_advice.h"
#include "app/run/run_state.h"
#include "app/run/update_worker.h"
#include "tests/app/recording_view.h"
#include "tests/library/flashlink_fixture.h"

namespace burnbox {
namespace {

// Gathers what the program's views gather: the messages' last error and each phase's value.
class FailureView : public testing::RecordingView {
 public:
  using RecordingView::RecordingView;
  void LibraryMessage(const char* text, int kind) override {
    RecordingView::LibraryMessage(text, kind);
    errors.Note(text, kind);
  }
  void LibraryFailure(const FlashlinkFailure& failure) override {
    failures.push_back(failure);
    errors.Take(failure);
  }

  LibraryErrors errors;
  std::vector<FlashlinkFailure> failures;
};

class FailureFieldsTest : public flashlink::testing::FlashlinkFixture {
 protected:
  void SetUp() override {
    FlashlinkFixture::SetUp();
    run_ = std::make_unique<RunState>();
    run_->iapParam.viaBridge = true;
    run_->iapParam.interfaceType = 2;
    run_->iapParam.masterAddr = flashlink::testing::kMasterAddress;
    run_->iapParam.slave1Addr = flashlink::testing::kSlave1Address;
    run_->iapParam.slave2Addr = flashlink::testing::kSlave2Address;
  }

  void RunWorker(const PhaseSettings& phases) {
    view_ = std::make_unique<FailureView>(*run_, log_);
    UpdateJob job{phases,
                  run_.get(),
                  view_.get(),
                  [this](std::chrono::milliseconds wait) { clock_->Sleep(wait); },
                  {}};
    EXPECT_EQ(UpdateWorker(&job), 1u);
  }

  std::unique_ptr<RunState> run_;
  std::vector<std::string> log_;
  std::unique_ptr<FailureView> view_;
};

struct FieldsCase {
  const char* name;
  std::string faults;
  int firmwarePages;
  ResultCode result;
  // result, chip, pages written and of the image, device gone: each phase's value
  std::vector<std::vector<int>> values;
  std::vector<std::string> lines;  // beneath the failure
};

void PrintTo(const FieldsCase& c, std::ostream* out) {
  *out << c.name;
}

class FailureFieldsRunTest : public FailureFieldsTest,
                             public ::testing::WithParamInterface<FieldsCase> {};

// The boot code (2 pages), the firmware and the recalibration.
TEST_P(FailureFieldsRunTest, TheLinesBeneathAFailureComeFromThePhasesValues) {
  const FieldsCase& c = GetParam();
  Start(flashlink::testing::BridgeScenario("i2c", "", c.faults));
  PhaseSettings phases;
  phases.doBootCode = true;
  phases.bootCodePath = MakeFirmwareFile(2, 9);
  phases.bootCodeWaitSeconds = 1;
  phases.doFirmware = true;
  phases.firmwarePath = MakeFirmwareFile(c.firmwarePages, 7);
  phases.doRek = true;
  phases.rekDelayMs = 100;

  RunWorker(phases);

  EXPECT_EQ(run_->result, c.result);
  std::vector<std::vector<int>> values;
  for (const FlashlinkFailure& failure : view_->failures) {
    EXPECT_EQ(failure.size, static_cast<std::int32_t>(sizeof failure));
    values.push_back({failure.result, failure.chip, failure.pagesWritten, failure.pageCount,
                      failure.deviceGone});
  }
  EXPECT_EQ(values, c.values);
  if (c.result <= 0) {
    EXPECT_EQ(FailureDetails(run_->result, view_->errors, phases.firmwarePath), c.lines);
  }
}

const std::string kGoneStep =
    "Next step: the device went away during the run: check the USB cable and the unit's power, "
    "then program the unit again from the start";

INSTANTIATE_TEST_SUITE_P(
    Runs, FailureFieldsRunTest,
    ::testing::Values(
        FieldsCase{
            "Passes", "", 3, kResultOk, {{1, -1, 0, 0, 0}, {1, -1, 0, 0, 0}, {1, -1, 0, 0, 0}}, {}},
        // The firmware's page 3 never passes on slave 1.
        FieldsCase{
            "PageFailsOnSlave1",
            "[fault]\nkind = corrupt_page\nchip = slave1\npage = 3\ncount = 0\n",
            6,
            kResultPageFailed,
            {{1, -1, 0, 0, 0}, {kResultPageFailed, 1, 3, 6, 0}},
            {"Last error: Slave 1 Record Fail", "Where: slave 1, page 3 of its 6 (3 written)"}},
        // The firmware's first page of the master never passes (the boot code's two page 0
        // writes pass): the chip and the page alone.
        FieldsCase{
            "FirstPageOfTheMaster",
            "[fault]\nkind = corrupt_page\nchip = master\npage = 0\nskip = 2\ncount = 0\n",
            3,
            kResultPageFailed,
            {{1, -1, 0, 0, 0}, {kResultPageFailed, 0, 0, 3, 0}},
            {"Last error: Clear Master Last Page- FW Record Fail!!", "Where: master, page 0"}},
        // The device goes once it has taken 10 pages: the boot code's 7, then the firmware's
        // first page of the master and slave 2's pages 0 and 1.
        FieldsCase{"DeviceLost",
                   "[fault]\nkind = vanish\npages = 10\n",
                   4,
                   kResultFeedbackWrite,
                   {{1, -1, 0, 0, 0}, {kResultFeedbackWrite, 2, 1, 4, 1}},
                   {"Last error: Device disconnected",
                    "Where: slave 2, page 1 of its 4 (1 written)", kGoneStep}}),
    [](const ::testing::TestParamInfo<FieldsCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace burnbox
