// The exported watch of device arrival and removal (FlashlinkWatchDevices and its kin) on the
// library's own platform and clock: the simulator's timeline on the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Flashlink.h"
#include "tests/library/flashlink_fixture.h"

namespace flashlink::testing {
namespace {

FlashlinkDeviceEvent Sized() {
  FlashlinkDeviceEvent event{};
  event.size = static_cast<std::int32_t>(sizeof(FlashlinkDeviceEvent));
  return event;
}

// "<kind> <serial> <product> <selected> @<time>" of one event, "" for the fields it has not.
std::string Told(const FlashlinkDeviceEvent& event) {
  return std::to_string(event.kind) + " " + event.serial + " " + std::to_string(event.productId) +
         " " + std::to_string(event.selected) + " @" + std::to_string(event.timeMs);
}

// The watcher holds on to the platform that made it: it goes before the test's simulation.
class DeviceWatchTest : public FlashlinkFixture {
 protected:
  void TearDown() override {
    ForgetDeviceWatch();
    FlashlinkFixture::TearDown();
  }
};

TEST_F(DeviceWatchTest, TellsTheTimelineOnTheLibrarysClock) {
  Start(BridgeScenario("i2c", "",
                       "[plug]\nserial = UNIT-1\nusb_port = 1-1.4\nunplugged_ms = 5000\n"
                       "[plug2]\nserial = UNIT-2\nusb_port = 1-1.4\nplugged_ms = 6000\n"));
  ASSERT_EQ(FlashlinkSelectDevice("serial:UNIT-2", nullptr, 0), 1);
  ASSERT_EQ(FlashlinkWatchDevices(), 1);
  FlashlinkDeviceEvent present = Sized();
  ASSERT_EQ(FlashlinkWatchPresent(0, &present), 1);
  EXPECT_EQ(Told(present), "1 UNIT-1 11 0 @0");
  EXPECT_STREQ(present.port, "1-1.4");
  EXPECT_STREQ(present.node, "/sim/unit1/bridge");
  EXPECT_EQ(present.size, static_cast<std::int32_t>(sizeof(FlashlinkDeviceEvent)));
  EXPECT_EQ(FlashlinkWatchPresent(1, &present), 0);

  std::vector<std::string> told;
  for (int i = 0; i < 3; ++i) {
    FlashlinkDeviceEvent event = Sized();
    ASSERT_EQ(FlashlinkWatchWait(10000, &event), 1);
    told.push_back(Told(event));
  }
  EXPECT_EQ(told, (std::vector<std::string>{"2 UNIT-1 11 0 @5000", "1 UNIT-2 11 1 @6000",
                                            "3  0 0 @16000"}));
  // A wake-up asked for before the wait ends it at once; so does a wait of 0 with nothing due.
  EXPECT_EQ(FlashlinkWatchWake(), 1);
  FlashlinkDeviceEvent event = Sized();
  ASSERT_EQ(FlashlinkWatchWait(10000, &event), 1);
  EXPECT_EQ(Told(event), "4  0 0 @16000");
  ASSERT_EQ(FlashlinkWatchWait(0, &event), 1);
  EXPECT_EQ(Told(event), "3  0 0 @16000");
}

// A program ends its watch before it exits; after that no wait tells anything until a watch
// starts again, and ending twice is harmless.
TEST_F(DeviceWatchTest, AnEndedWatchTellsNothingUntilItStartsAgain) {
  Start(BridgeScenario("i2c"));
  ASSERT_EQ(FlashlinkWatchDevices(), 1);
  EXPECT_EQ(FlashlinkWatchEnd(), 1);
  EXPECT_EQ(FlashlinkWatchEnd(), 1);
  FlashlinkDeviceEvent event = Sized();
  EXPECT_EQ(FlashlinkWatchPresent(0, &event), 0);
  ASSERT_EQ(FlashlinkWatchWait(1000, &event), 1);
  EXPECT_EQ(event.kind, kFlashlinkWatchUnavailable);
  ASSERT_EQ(FlashlinkWatchDevices(), 1);
  ASSERT_EQ(FlashlinkWatchPresent(0, &event), 1);
  EXPECT_EQ(event.kind, kFlashlinkDeviceArrived);
}

TEST_F(DeviceWatchTest, RefusesWhatItCannotFillAndSaysWhenThereIsNoWatch) {
  Start(BridgeScenario("i2c"));
  FlashlinkDeviceEvent event = Sized();
  ASSERT_EQ(FlashlinkWatchWait(1000, &event), 1);
  EXPECT_EQ(event.kind, kFlashlinkWatchUnavailable);
  EXPECT_NE(std::string(event.problem), "");
  EXPECT_EQ(FlashlinkWatchPresent(0, &event), 0);

  ASSERT_EQ(FlashlinkWatchDevices(), 1);
  FlashlinkDeviceEvent small = Sized();
  small.size = 8;
  EXPECT_EQ(FlashlinkWatchWait(0, &small), 0);
  EXPECT_EQ(FlashlinkWatchPresent(0, &small), 0);
  EXPECT_EQ(small.kind, 0);
  EXPECT_EQ(FlashlinkWatchWait(0, nullptr), 0);
  EXPECT_EQ(FlashlinkWatchPresent(0, nullptr), 0);
  EXPECT_EQ(FlashlinkWatchPresent(-1, &event), 0);
  // A selector that names no device takes none.
  ASSERT_EQ(FlashlinkSelectDevice(" ", nullptr, 0), 0);
  ASSERT_EQ(FlashlinkWatchPresent(0, &event), 1);
  EXPECT_EQ(event.selected, 0);
}

}  // namespace
}  // namespace flashlink::testing
