// The simulator's device watcher: the scenario's timeline told as arrivals and removals, on
// the virtual clock, each at its own time.
#include "link/device_watcher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "link/build_settings.h"
#include "sim_fixture.h"

namespace flashlink::testing {
namespace {

// "<node> <serial> <port> <product ID>"
std::string Describe(const WatchedInterface& device) {
  char product[8];
  std::snprintf(product, sizeof product, "%04x", device.ids.productId);
  return device.location.node + " " + device.location.serial + " " + device.location.usbPort + " " +
         product;
}

std::vector<std::string> Describe(const std::vector<WatchedInterface>& devices) {
  std::vector<std::string> lines;
  for (const WatchedInterface& device : devices) {
    lines.push_back(Describe(device));
  }
  return lines;
}

class WatcherFixture : public SimFixture {
 protected:
  void StartWatching(std::string_view scenario) {
    Start(scenario);
    watcher_ = sim_->platform()->WatchDevices(*clock_, build::kVendorId);
    ASSERT_EQ(watcher_->Problem(), "");
  }

  void TearDown() override {
    watcher_.reset();
    SimFixture::TearDown();
  }

  // Every event until `deadline`, each as "<ms> +|- <interface>"; the last wait ends at the
  // deadline exactly.
  std::vector<std::string> EventsUntil(Millis deadline) {
    std::vector<std::string> events;
    for (;;) {
      const DeviceEvent event = watcher_->Wait(deadline);
      if (event.kind == DeviceEventKind::kTimedOut) {
        EXPECT_EQ(Now(), deadline);
        return events;
      }
      if (event.kind != DeviceEventKind::kArrived && event.kind != DeviceEventKind::kRemoved) {
        ADD_FAILURE() << "unexpected event " << static_cast<int>(event.kind);
        return events;
      }
      events.push_back(std::to_string(Now().count()) +
                       (event.kind == DeviceEventKind::kArrived ? " + " : " - ") +
                       Describe(event.device));
    }
  }

  std::unique_ptr<DeviceWatcher> watcher_;
};

struct TimelineCase {
  const char* name;
  const char* scenarioKeys;  // in [scenario], after device = bridge
  const char* sections;      // after a master chip
  std::vector<std::string> present;
  std::vector<std::string> events;
};

void PrintTo(const TimelineCase& c, std::ostream* out) {
  *out << c.name;
}

class TimelineTest : public WatcherFixture, public ::testing::WithParamInterface<TimelineCase> {};

TEST_P(TimelineTest, TellsEachArrivalAndRemovalAtItsTime) {
  StartWatching(std::string("[scenario]\ndevice = bridge\n") + GetParam().scenarioKeys +
                "[master]\naddress = 0x20\n" + GetParam().sections);
  EXPECT_EQ(Describe(watcher_->Present()), GetParam().present);
  EXPECT_EQ(EventsUntil(Millis(20'000)), GetParam().events);
  // Nothing is left: the next wait ends at its deadline at once.
  EXPECT_EQ(watcher_->Wait(Millis(25'000)).kind, DeviceEventKind::kTimedOut);
  EXPECT_EQ(Now(), Millis(25'000));
}

INSTANTIATE_TEST_SUITE_P(
    Timelines, TimelineTest,
    ::testing::Values(
        TimelineCase{"no timeline: the one board from the start, nothing happens",
                     "",
                     "",
                     {"/sim/bridge   000b"},
                     {}},
        TimelineCase{
            "three boards one after another in one port",
            "",
            "[plug]\nserial = A1\nusb_port = 1-1\nplugged_ms = 1000\nunplugged_ms = 5000\n"
            "[plug2]\nserial = B2\nusb_port = 1-1\nplugged_ms = 6000\n"
            "unplugged_ms = 9000\n"
            "[plug3]\nserial = C3\nusb_port = 1-1\nplugged_ms = 9000\n"
            "unplugged_ms = 12000\n",
            {},
            {"1000 + /sim/unit1/bridge A1 1-1 000b", "5000 - /sim/unit1/bridge A1 1-1 000b",
             "6000 + /sim/unit2/bridge B2 1-1 000b", "9000 - /sim/unit2/bridge B2 1-1 000b",
             "9000 + /sim/unit3/bridge C3 1-1 000b", "12000 - /sim/unit3/bridge C3 1-1 000b"}},
        TimelineCase{
            "a board there before the watcher, another beside it, in file order by time",
            "",
            "[plug.late]\nserial = L\nusb_port = 1-2\nplugged_ms = 2000\n"
            "unplugged_ms = 4000\n"
            "[plug.early]\nserial = E\nusb_port = 1-1\n",
            {"/sim/unit1/bridge E 1-1 000b"},
            {"2000 + /sim/unit2/bridge L 1-2 000b", "4000 - /sim/unit2/bridge L 1-2 000b"}},
        TimelineCase{"another vendor's boards are not told",
                     "vendor_id = 0x0001\n",
                     "[plug]\nserial = A1\nplugged_ms = 10\nunplugged_ms = 20\n",
                     {},
                     {}}));

// A board unplugged while a link holds it and its reader waits: the removal comes at its
// time, the link finds the device gone, and the next board is a fresh one.
TEST_F(WatcherFixture, BoardRemovedMidUnit) {
  StartWatching(
      "[scenario]\ndevice = bridge\n[master]\naddress = 0x20\nboots_to = iap\n"
      "[plug]\nserial = A1\nusb_port = 1-1\nunplugged_ms = 3000\n"
      "[plug2]\nserial = B2\nusb_port = 1-1\nplugged_ms = 4000\n");
  ASSERT_EQ(sim_->UnitCount(), 2u);
  ASSERT_TRUE(TestLink().Connect(kIapProductId));
  ASSERT_TRUE(Send(MakeSelectTarget(Shape(), 0x20)));
  StagePage(MakePage(0x0000, 7));
  ASSERT_EQ(Ask(MakeCommand(Shape(), WRITE_PAGE)), kPageTaken);

  EXPECT_EQ(EventsUntil(Millis(5000)),
            (std::vector<std::string>{"3000 - /sim/unit1/bridge A1 1-1 000b",
                                      "4000 + /sim/unit2/bridge B2 1-1 000b"}));
  EXPECT_FALSE(Send(MakeSelectTarget(Shape(), 0x20)));
  TestLink().Close();
  EXPECT_EQ(sim_->Flash("master", 0)->size(), 1u);
  EXPECT_TRUE(sim_->Flash("master", 1)->empty());
}

// The USB touch device's switch to its IAP mode: its normal interfaces leave and product
// 0x0b comes back on the same port with the same serial number.
TEST_F(WatcherFixture, UsbTouchDeviceSwitchIsRemovalThenArrivalOfTheSameUnit) {
  StartWatching(
      "[scenario]\ndevice = usb\n[usb]\nproduct_id = 0x0c10\nreturn_ms = 1500\n"
      "[master]\naddress = 0x20\n[plug]\nserial = T9\nusb_port = 3-2.1\n");
  EXPECT_EQ(Describe(watcher_->Present()),
            (std::vector<std::string>{"/sim/unit1/touch/screen T9 3-2.1 0c10",
                                      "/sim/unit1/touch/vendor T9 3-2.1 0c10"}));
  ASSERT_TRUE(TestLink().Connect(0));
  clock_->Sleep(Millis(100));
  ASSERT_TRUE(Send(MakeChipWord(Shape(), UNLOCK_KEY)));
  ASSERT_TRUE(Send(MakeChipWord(Shape(), ENTER_IAP_KEY)));
  EXPECT_EQ(sim_->touchDevice()->SwitchedAt(), Millis(100));
  TestLink().Close();
  // The removals are told when asked, after the link's close.
  const std::string asked = std::to_string(Now().count());

  EXPECT_EQ(EventsUntil(Millis(2000)),
            (std::vector<std::string>{asked + " - /sim/unit1/touch/screen T9 3-2.1 0c10",
                                      asked + " - /sim/unit1/touch/vendor T9 3-2.1 0c10",
                                      "1600 + /sim/unit1/touch/iap T9 3-2.1 000b"}));
}

TEST_F(WatcherFixture, WakeEndsTheWaitAndOnlyThatOne) {
  StartWatching("[scenario]\ndevice = bridge\n[plug]\nserial = A1\nplugged_ms = 500\n");
  watcher_->Wake();
  EXPECT_EQ(watcher_->Wait(Millis(1000)).kind, DeviceEventKind::kWoken);
  EXPECT_EQ(Now(), Millis(0));
  const DeviceEvent event = watcher_->Wait(Millis(1000));
  EXPECT_EQ(event.kind, DeviceEventKind::kArrived);
  EXPECT_EQ(Now(), Millis(500));
}

}  // namespace
}  // namespace flashlink::testing
