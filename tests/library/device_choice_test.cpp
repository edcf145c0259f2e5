// The device a program chooses through FlashlinkSelectDevice: the one parser decides, a
// selector that names a device takes only that one, and a text that names none takes none,
// with its reason, never any device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/posix_compat.h"
#include "flashlink_fixture.h"

namespace flashlink::testing {
namespace {

std::string BridgeAt(const std::string& port, const std::string& serial) {
  return "[scenario]\ndevice = bridge\nusb_port = " + port + "\nserial = " + serial +
         "\n[master]\naddress = 0x20\n";
}

class DeviceChoiceTest : public FlashlinkFixture {};

TEST_F(DeviceChoiceTest, TheSelectorDecidesWhichDeviceConnects) {
  struct Row {
    const char* selector;
    int named;             // FlashlinkSelectDevice's answer
    ResultCode connect;    // what Connect then gives on a bridge at port 1-1.4, serial A1B2
    const char* lastSaid;  // the last message of a refused Connect
  };
  const Row rows[] = {
      {"port:1-1.4", 1, kResultOk, ""},
      {"1-1.4", 1, kResultOk, ""},
      {"serial:A1B2", 1, kResultOk, ""},
      {"1-1.5", 1, kResultNoDevice, "No device at USB port 1-1.5 (the program's device selector)"},
      {"serial:ZZ", 1, kResultNoDevice,
       "No device at serial number ZZ (the program's device selector)"},
      {" ", 0, kResultNoDevice,
       "The device selector \" \" (the program's device selector) names no device: "},
      {"serial:", 0, kResultNoDevice,
       "The device selector \"serial:\" (the program's device selector) names no device: "},
      {"", 0, kResultNoDevice,
       "The device selector \"\" (the program's device selector) names no device: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.selector);
    Start(BridgeAt("1-1.4", "A1B2"));
    char reason[128] = "unchanged";
    EXPECT_EQ(FlashlinkSelectDevice(row.selector, reason, sizeof reason), row.named);
    // A text that names a device has no reason; one that names none says why.
    EXPECT_EQ(reason[0] == '\0', row.named == 1) << reason;
    CIIapParam param = BridgeParams(2, "unused.bin");
    library_->SetParams(&param);
    EXPECT_EQ(library_->Connect(), row.connect);
    if (row.connect != kResultOk) {
      ASSERT_FALSE(RecordedMessages().empty());
      const std::string last = RecordedMessages().back().text;
      EXPECT_EQ(last.rfind(row.lastSaid, 0), 0u) << last;
      if (row.named == 0) {
        EXPECT_NE(last.find(reason), std::string::npos) << last;
      }
    }
    TearDown();
    SetUp();
  }
}

TEST_F(DeviceChoiceTest, AReasonFitsItsBufferOrIsNotAskedFor) {
  EXPECT_EQ(FlashlinkSelectDevice(nullptr, nullptr, 0), 0);
  char small[6];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(FlashlinkSelectDevice("\x01", small, sizeof small), 0);
  EXPECT_EQ(std::strlen(small), sizeof small - 1);
  char untouched[4] = "abc";
  EXPECT_EQ(FlashlinkSelectDevice("", untouched, 0), 0);
  EXPECT_STREQ(untouched, "abc");
}

// The selector in force: none, FLASHLINK_DEVICE's as the library reads it, and the program's
// choice over it; a buffer too small gets the start and the whole length.
TEST_F(DeviceChoiceTest, TheSelectorInForceIsTheProgramsElseTheVariables) {
  ASSERT_EQ(unsetenv("FLASHLINK_DEVICE"), 0);
  EXPECT_EQ(FlashlinkSelectedDevice(nullptr, 0), 0);
  ASSERT_EQ(setenv("FLASHLINK_DEVICE", "serial:A1B2", 1), 0);
  char text[32] = "unchanged";
  EXPECT_EQ(FlashlinkSelectedDevice(text, sizeof text), 11);
  EXPECT_STREQ(text, "serial:A1B2");
  EXPECT_EQ(FlashlinkSelectDevice("port:1-1.4", nullptr, 0), 1);
  char small[5];
  EXPECT_EQ(FlashlinkSelectedDevice(small, sizeof small), 10);
  EXPECT_STREQ(small, "port");
  ASSERT_EQ(unsetenv("FLASHLINK_DEVICE"), 0);
}

// A refused Connect names where its selector came from: the variable, or the program.
TEST_F(DeviceChoiceTest, ARefusedConnectNamesWhereItsSelectorCameFrom) {
  ASSERT_EQ(setenv("FLASHLINK_DEVICE", "1-1.5", 1), 0);
  Start(BridgeAt("1-1.4", "A1B2"));
  EXPECT_EQ(FlashlinkSelectedDevice(nullptr, 0), 5);  // the library reads the variable
  CIIapParam param = BridgeParams(2, "unused.bin");
  library_->SetParams(&param);
  EXPECT_EQ(library_->Connect(), kResultNoDevice);
  EXPECT_EQ(RecordedMessages().back().text, "No device at USB port 1-1.5 (FLASHLINK_DEVICE)");
  ASSERT_EQ(unsetenv("FLASHLINK_DEVICE"), 0);
}

// The device the latest connection opened, and the hold of later connections to it: a bridge
// board swapped on the hold's port is not connected (nothing is opened, let alone written),
// nor is a touch device that comes back in the held one's place after its switch. Without a
// hold both connect as before.
TEST_F(DeviceChoiceTest, AHeldConnectionTakesOnlyTheUnitsDevice) {
  FlashlinkDevice device{};
  device.size = sizeof device;
  EXPECT_EQ(FlashlinkConnectedDevice(&device), 0);  // nothing connected yet
  const std::string swapped =
      "[plug]\nserial = A\nusb_port = 1-1.4\nplugged_ms = 0\n"
      "unplugged_ms = 1000\n[plug2]\nserial = B\nusb_port = 1-1.4\n"
      "plugged_ms = 1200\n";
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held" : "not held");
    Start(BridgeScenario("i2c", "", swapped));
    CIIapParam param = BridgeParams(2, "unused.bin");
    library_->SetParams(&param);
    ASSERT_EQ(library_->Connect(), kResultOk);
    library_->disconnect();
    ASSERT_EQ(FlashlinkConnectedDevice(&device), 1);
    EXPECT_EQ(device.size, static_cast<std::int32_t>(sizeof device));
    EXPECT_EQ(device.productId, 0x0b);
    EXPECT_STREQ(device.node, "/sim/unit1/bridge");
    EXPECT_STREQ(device.serial, "A");
    EXPECT_STREQ(device.port, "1-1.4");
    ASSERT_EQ(FlashlinkHoldDevice(held ? &device : nullptr), 1);

    clock_->Sleep(Millis(2000));  // B is on the port now
    RecordedMessages().clear();
    library_->SetParams(&param);
    if (held) {
      EXPECT_EQ(library_->Connect(), kResultNotUnitDevice);
      EXPECT_EQ(MessagesOfKind(kMessageError),
                (std::vector<std::string>{
                    "Connect to device (PID=0xb) failed",
                    "Device /sim/unit2/bridge on USB port 1-1.4 (serial number B) is not the "
                    "unit's device",
                    "The unit's device (USB port 1-1.4, serial number A) is not there any more"}));
      EXPECT_EQ(sim_->platform()->OpenCount(sim_->board(1).interface()), 0);
      ASSERT_EQ(FlashlinkHoldDevice(nullptr), 1);  // the hold ends: B is any device again
    }
    EXPECT_EQ(library_->Connect(), kResultOk);
    library_->disconnect();
    ASSERT_EQ(FlashlinkConnectedDevice(&device), 1);
    EXPECT_STREQ(device.serial, "B");
    TearDown();
    SetUp();
  }

  // Nothing to hold a device by, or a record too small: no hold.
  FlashlinkDevice nowhere{};
  nowhere.size = sizeof nowhere;
  EXPECT_EQ(FlashlinkHoldDevice(&nowhere), 0);
  nowhere.size = 8;
  std::snprintf(nowhere.serial, sizeof nowhere.serial, "A");
  EXPECT_EQ(FlashlinkHoldDevice(&nowhere), 0);
  EXPECT_EQ(FlashlinkConnectedDevice(&nowhere), 0);

  // The touch device switches into IAP mode and, while it is away, another takes its port:
  // held, the unit fails as not the unit's device, and the other one is never even opened;
  // not held, as no device under 0x0b (the other one shows its normal product ID).
  const std::string usb =
      "[scenario]\ndevice = usb\n[usb]\nproduct_id = 0x0C10\n[master]\naddress = 0x20\n";
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "usb, held" : "usb, not held");
    Start(usb + swapped);
    const std::string firmware = MakeFirmwareFile(2);
    CIIapParam param;
    param.interfaceType = 1;
    param.pid = 0x0C10;
    param.masterAddr = kMasterAddress;
    std::snprintf(param.filePath, sizeof param.filePath, "%s", firmware.c_str());
    library_->SetParams(&param);
    ASSERT_EQ(library_->Connect(), kResultOk);
    ASSERT_EQ(FlashlinkConnectedDevice(&device), 1);
    ASSERT_EQ(FlashlinkHoldDevice(held ? &device : nullptr), 1);
    EXPECT_EQ(library_->Execute(), held ? kResultNotUnitDevice : kResultUsbNoIapDevice);
    if (held) {
      EXPECT_EQ(sim_->platform()->OpenCount(sim_->touchDevice(1)->outputInterface()), 0);
      EXPECT_EQ(MessagesOfKind(kMessageError).back(),
                "The unit's device (USB port 1-1.4, serial number A) did not come back");
    }
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace flashlink::testing
