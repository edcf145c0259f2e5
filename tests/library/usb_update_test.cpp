// Updates of a USB touch device: the switch to its IAP product ID, the reconnection and
// the programming, through the exported API on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "flashlink_fixture.h"
#include "link/build_settings.h"
#include "sim/descriptors.h"

namespace flashlink::testing {
namespace {

// Must equal product_id in UsbScenario's text, or Connect would look for a product ID that the
// simulated device does not have.
constexpr int kTouchProductId = 0x0C10;

// The position of each argument matters. usbLines lands inside [usb], before [master], so it must
// hold keys for that section and end in a newline. extra comes after the keys of [slave2], so it
// should open with a section header such as [fault1]; bare keys would belong to slave2.
std::string UsbScenario(std::string_view usbLines, std::string_view extra = "") {
  std::ostringstream text;
  text << "[scenario]\ndevice = usb\n[usb]\nproduct_id = 0x0C10\n"
       << usbLines << "[master]\naddress = 0x20\n[slave1]\naddress = 0x22\n"
       << "[slave2]\naddress = 0x24\n"
       << extra;
  return text.str();
}

class UsbUpdateTest : public FlashlinkFixture {
 protected:
  // Makes a new firmware file at each call and copies its path into the parameter's own buffer,
  // because the string with the name ends with this method.
  CIIapParam UsbParams(int pages) {
    CIIapParam param;
    param.interfaceType = 1;
    param.pid = kTouchProductId;
    param.masterAddr = kMasterAddress;
    param.slave1Addr = kSlave1Address;
    param.slave2Addr = kSlave2Address;
    const std::string file = MakeFirmwareFile(pages);
    std::snprintf(param.filePath, sizeof param.filePath, "%s", file.c_str());
    return param;
  }

  // Virtual time of the first output report that carries `word` in CHIP_IO.
  long TimeOfWord(const ChipWord& word) const {
    // A transcript line holds a decimal time, a direction and then the bytes in hexadecimal, so
    // the base is switched only after the time has been read.
    for (const std::string& line : sim_->TranscriptLines()) {
      std::istringstream in(line);
      long when = 0;
      std::string direction;
      in >> when >> direction;
      std::vector<unsigned> bytes;
      unsigned byte = 0;
      while (in >> std::hex >> byte) {
        bytes.push_back(byte);
      }
      // Byte 1 is the command, byte 2 must be 4, and the word starts at byte 3. Asking for more
      // than 6 bytes makes sure that bytes 3 to 6 exist before std::equal reads them.
      if (direction == "out" && bytes.size() > 6 && bytes[1] == CHIP_IO && bytes[2] == 4 &&
          std::equal(word.begin(), word.end(), bytes.begin() + 3)) {
        return when;
      }
    }
    // The answer for a word that was never sent. The tests that expect no mode switch compare with
    // it.
    return -1;
  }

  // Counts whole, exact matches. An expected count of 0 therefore also holds when the wording has
  // changed, so change the texts here together with the library's messages.
  std::ptrdiff_t Count(int kind, const std::string& text) const {
    const auto texts = MessagesOfKind(kind);
    return std::count(texts.begin(), texts.end(), text);
  }
};

class UsbLayoutTest : public UsbUpdateTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UsbLayoutTest, SwitchesReconnectsAndProgramsEveryChip) {
  Start(UsbScenario(std::string("layout = ") + GetParam() + "\n"));
  CIIapParam param = UsbParams(20);
  param.pageDelayMs = 10;
  ASSERT_EQ(RunPhase(param), kResultOk);
  for (const char* chip : {"master", "slave1", "slave2"}) {
    EXPECT_EQ(FlashOf(chip), firmware_) << chip;
  }
  // Exact, as virtual time moves only by the waits themselves. If neither word had been sent, the
  // difference would be -1 - -1 = 0 and the check would still fail.
  EXPECT_EQ(TimeOfWord(ENTER_IAP_KEY) - TimeOfWord(UNLOCK_KEY), 100);
  EXPECT_EQ(Count(kMessageInfo, "Succeed switching PID to 0x0b"), 1);
  EXPECT_EQ(Count(kMessageInfo, "Retry 0x0b connection"), 0);

  const auto written = Written();
  // Stops the test before front and back are called on an empty list.
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.front()[0], 3);  // the normal-mode report ID
  const std::vector<std::uint8_t>& closing = written.back();
  EXPECT_EQ(closing[0], 0);  // the IAP product ID has no report IDs
  EXPECT_EQ(closing[1], INTERFACE_SELECT);
  // Starts at index 2 to pass over the report ID and the command, which were checked above.
  EXPECT_TRUE(std::all_of(closing.begin() + 2, closing.end(), [](auto b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Layouts, UsbLayoutTest, ::testing::Values("one", "split", "combined"));

// After the mode switch the device comes back under 0x0b on its own USB port; another
// device already in IAP mode on another port is never taken, even while it is the only
// 0x0b device there.
TEST_F(UsbUpdateTest, TheReconnectTakesOnlyTheDeviceOnTheSamePort) {
  std::string scenario = UsbScenario("return_ms = 3500\n");
  // Adds the port to [scenario], a section for which UsbScenario takes no extra keys. 13 is the
  // length of "device = usb\n", newline included. If that text changed, find would return npos and
  // replace would throw.
  scenario.replace(scenario.find("device = usb\n"), 13, "device = usb\nusb_port = 1-1.2\n");
  Start(scenario);
  sim::InterfaceSpec other;
  other.path = "/sim/other-board";
  other.vendorId = build::kVendorId;
  // The other board shares vendor and product ID with the device that is coming back, so the USB
  // port is what has to tell the two apart.
  other.productId = kIapProductId;
  other.reportDescriptor = sim::VendorDescriptorWithoutIds();
  other.usbPort = "1-1.3";
  const sim::InterfaceId otherId = sim_->platform()->AddInterface(other);

  CIIapParam param = UsbParams(3);
  ASSERT_EQ(RunPhase(param), kResultOk);
  // Two retry messages mean that the first look and the first retry accepted nothing, although the
  // other board was there to be found.
  EXPECT_EQ(Count(kMessageInfo, "Retry 0x0b connection"), 2);
  EXPECT_EQ(FlashOf("master"), firmware_);
  EXPECT_EQ(sim_->platform()->OpenCount(otherId), 0);
}

TEST_F(UsbUpdateTest, SlowDeviceIsFoundOnTheThirdTry) {
  // The same delay as in the port test but without a second board, so a failure here points to the
  // waiting and not to the choice of device.
  Start(UsbScenario("return_ms = 3500\n"));
  CIIapParam param = UsbParams(3);
  ASSERT_EQ(RunPhase(param), kResultOk);
  EXPECT_EQ(Count(kMessageInfo, "Retry 0x0b connection"), 2);
  EXPECT_EQ(FlashOf("master"), firmware_);
}

TEST_F(UsbUpdateTest, DeviceThatNeverReturnsFailsSevenSecondsAfterTheClose) {
  // Ten minutes, far beyond the point where the library gives up.
  Start(UsbScenario("return_ms = 600000\n"));
  CIIapParam param = UsbParams(3);
  library_->SetParams(&param);
  ASSERT_EQ(library_->Connect(), kResultOk);
  EXPECT_EQ(library_->Execute(), kResultUsbNoIapDevice);
  // The switch word went out, the link was closed 20 ms later (the reader's grace).
  const long closed = TimeOfWord(ENTER_IAP_KEY) + 20;
  // If the switch word went out at 500 ms, the link closed at 520 ms and Execute has to give up at
  // exactly 7520 ms.
  EXPECT_EQ(Now().count() - closed, 7000);
  // The first look prints no retry message, so five messages stand for six tries.
  EXPECT_EQ(Count(kMessageInfo, "Retry 0x0b connection"), 5);
  EXPECT_EQ(MessagesOfKind(kMessageError).back(), "SWITCHING_TO_IAP_PID");
  EXPECT_FALSE(library_->IsConnect());
}

TEST_F(UsbUpdateTest, ConnectFallsBackToTheIapProductAndSkipsTheSwitch) {
  // A device left in IAP mode: only product ID 0x0b is there, its chips in the boot loader.
  Start(BridgeScenario("i2c", "", "", "", "boots_to = iap\n"));
  CIIapParam param = UsbParams(4);
  library_->SetParams(&param);
  const Millis start = Now();
  ASSERT_EQ(library_->Connect(), kResultOk);
  // The search for the touch product ID finds nothing, and one virtual second passes before the
  // fallback to 0x0b succeeds.
  EXPECT_EQ(Now() - start, Millis(1000));
  ASSERT_EQ(library_->Execute(), kResultOk);
  EXPECT_EQ(TimeOfWord(UNLOCK_KEY), -1);
  EXPECT_EQ(TimeOfWord(ENTER_IAP_KEY), -1);
  EXPECT_EQ(FlashOf("slave2"), firmware_);
}

TEST_F(UsbUpdateTest, NoDeviceAtAllAfterTheRetry) {
  Start(UsbScenario(""));
  CIIapParam param = UsbParams(1);
  // Matches neither the simulated device nor the IAP product ID, so both searches fail. The touch
  // device that is present must not be taken in its place.
  param.pid = 0x7777;
  library_->SetParams(&param);
  const Millis start = Now();
  EXPECT_EQ(library_->Connect(), kResultNoDevice);
  EXPECT_EQ(Now() - start, Millis(1000));
  EXPECT_EQ(MessagesOfKind(kMessageError).back(),
            "Connect to device (PID=0x7777) and retry 0x0b failed");
}

// One failing USB run: the cause is either a fault section or the erase request. An empty
// lastError means that no error message at all may come.
struct UsbFailure {
  const char* name;
  std::string faults;
  bool erase;
  ResultCode expected;
  const char* lastError;  // "" for none
};

void PrintTo(const UsbFailure& c, std::ostream* out) {
  *out << c.name;
}

class UsbFailureTest : public UsbUpdateTest, public ::testing::WithParamInterface<UsbFailure> {};

TEST_P(UsbFailureTest, EndsWithItsCode) {
  const UsbFailure& c = GetParam();
  Start(UsbScenario("", c.faults));
  CIIapParam param = UsbParams(3);
  param.eraseMode = c.erase;
  param.eraseFrom = 0;
  param.eraseTo = 0x3F;
  library_->SetParams(&param);
  ASSERT_EQ(library_->Connect(), kResultOk);
  // Counted after Connect, so that only reports sent by Execute can raise the number. The erase
  // case uses it to show that the refusal comes before anything is sent.
  const std::size_t before = Written().size();
  EXPECT_EQ(library_->Execute(), c.expected);
  EXPECT_FALSE(library_->IsConnect());
  const auto errors = MessagesOfKind(kMessageError);
  // lastError is a plain pointer, so emptiness is tested on its first character; comparing with ""
  // would compare addresses.
  if (*c.lastError == '\0') {
    EXPECT_TRUE(errors.empty());
  } else {
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), c.lastError);
  }
  if (c.erase) {
    EXPECT_EQ(Written().size(), before);
  }
}

// The first two rows each stall one kind of report. The erase row needs no fault, because the
// request itself is refused.
INSTANTIATE_TEST_SUITE_P(
    Codes, UsbFailureTest,
    ::testing::Values(UsbFailure{"SwitchWordNotWritten",
                                 "[fault1]\nkind = stall\ncommand = enter_iap\n", false,
                                 kResultUsbSwitchWrite, "ERR_SEND_USB_IAP_CMD"},
                      UsbFailure{"ClosingReportNotWritten",
                                 "[fault1]\nkind = stall\ncommand = interface_select\n", false,
                                 kResultUsbClosingWrite, ""},
                      UsbFailure{"EraseModeRefused", "", true, kResultEraseUnsupported, ""}),
    [](const ::testing::TestParamInfo<UsbFailure>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace flashlink::testing
