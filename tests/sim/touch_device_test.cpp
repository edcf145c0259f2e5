/*
 * Runs one simulated USB device through its switch into boot loader mode, once for each layout.
 * The test body is a single timeline on the virtual clock, so each step depends on the state and
 * time left by the one before. Reports go out through the shared test link, while the simulation
 * is asked directly which interfaces exist.
 */
#include "sim/touch_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_fixture.h"

namespace flashlink::testing {
namespace {

constexpr std::uint16_t kTouchPid = 0x0C10;

// The test relies on these values: product_id must equal kTouchPid, return_ms sets its 1499 and
// 1500 ms checks, and 0x30 is the chip it selects.
std::string Scenario(const char* layout) {
  return std::string("[scenario]\ndevice = usb\n[usb]\nproduct_id = 0x0c10\nreturn_ms = 1500\n") +
         "layout = " + layout + "\n[master]\naddress = 0x20\n[slave1]\naddress = 0x30\n";
}

class TouchSwitchTest : public SimFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  std::vector<std::string> Listed() { return sim_->platform()->ListInterfaces().value(); }
};

TEST_P(TouchSwitchTest, GoneFromTheSwitchUntilItsReturnTimeThenSpeaksTheBridgeProtocol) {
  Start(Scenario(GetParam()));
  const std::size_t normalInterfaces = Listed().size();
  ASSERT_TRUE(TestLink().Connect(0));
  EXPECT_EQ(TestLink().ReportId(), 3);
  EXPECT_EQ(TestLink().ProductId(), kTouchPid);

  // In its normal mode it recalibrates, and the enter key alone does not switch it.
  ASSERT_TRUE(Send(MakeChipWord(Shape(), UNLOCK_KEY)));
  ASSERT_TRUE(Send(MakeChipWord(Shape(), kRecalibrateWord)));
  const std::optional<Answer10> rek = Wait(2000);
  ASSERT_TRUE(rek);
  EXPECT_EQ((*rek)[0], 2);  // input report 2
  EXPECT_EQ((std::array{(*rek)[2], (*rek)[3], (*rek)[4], (*rek)[5]}),
            (std::array<std::uint8_t, 4>{0x66, 0x66, 0x66, 0x66}));
  // The unlock sent before the recalibration no longer counts here, so the interface count stays
  // as it was.
  ASSERT_TRUE(Send(MakeChipWord(Shape(), ENTER_IAP_KEY)));
  EXPECT_EQ(Listed().size(), normalInterfaces);

  ASSERT_TRUE(Send(MakeChipWord(Shape(), UNLOCK_KEY)));
  clock_->Sleep(Millis(100));
  // Taken 100 ms after the unlock, so SwitchedAt can match only if the switch is timed from the
  // enter key.
  const Millis switched = Now();
  ASSERT_TRUE(Send(MakeChipWord(Shape(), ENTER_IAP_KEY)));
  EXPECT_EQ(sim_->touchDevice()->SwitchedAt(), switched);
  EXPECT_TRUE(Listed().empty());
  EXPECT_FALSE(Send(MakeChipWord(Shape(), UNLOCK_KEY)));
  TestLink().Close();

  // Subtracting Now() allows for virtual time already spent: had 5 ms passed since the switch,
  // this would sleep 1494 and still stop at 1499.
  clock_->Sleep(switched + Millis(1499) - Now());
  EXPECT_TRUE(Listed().empty());
  EXPECT_FALSE(TestLink().Connect(kIapProductId));
  clock_->Sleep(Millis(1));
  EXPECT_EQ(Now(), switched + Millis(1500));
  EXPECT_EQ(Listed(), std::vector<std::string>{"/sim/touch/iap"});
  ASSERT_TRUE(TestLink().Connect(kIapProductId));
  EXPECT_EQ(TestLink().ReportId(), 0);

  // Its chips wait in their boot loaders.
  ASSERT_TRUE(Send(MakeSelectTarget(Shape(), 0x30)));
  EXPECT_EQ(Ask(MakeRunIap(Shape(), 0x30)), 0x30);
  // A report built with the earlier report ID 3 gets no answer, as the link now uses ID 0.
  EXPECT_EQ(Ask(MakeRunIap(ReportShape{3, kReportSize}, 0x30)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TouchSwitchTest, ::testing::Values("one", "split", "combined"));

}  // namespace
}  // namespace flashlink::testing
