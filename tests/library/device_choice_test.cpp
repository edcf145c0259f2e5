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
      {"1-1.5", 1, kResultNoDevice, "No device at USB port 1-1.5 (FLASHLINK_DEVICE)"},
      {"serial:ZZ", 1, kResultNoDevice, "No device at serial number ZZ (FLASHLINK_DEVICE)"},
      {" ", 0, kResultNoDevice, "FLASHLINK_DEVICE=  names no device: "},
      {"serial:", 0, kResultNoDevice, "FLASHLINK_DEVICE=serial: names no device: "},
      {"", 0, kResultNoDevice, "FLASHLINK_DEVICE= names no device: "},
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

}  // namespace
}  // namespace flashlink::testing
