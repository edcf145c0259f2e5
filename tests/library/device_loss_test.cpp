// A device that goes away in the middle of a run, and a device that another program holds:
// the run stops at once with the code of the step it was at and says why, once.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "flashlink_fixture.h"

namespace flashlink::testing {
namespace {

constexpr const char* kDisconnected = "Device disconnected";

std::string UsbScenario(std::string_view extra = "") {
  return "[scenario]\ndevice = usb\n[usb]\nproduct_id = 0x0C10\n[master]\naddress = 0x20\n"
         "[slave1]\naddress = 0x22\n[slave2]\naddress = 0x24\n" +
         std::string(extra);
}

std::string VanishAfter(int pages) {
  return "[fault]\nkind = vanish\npages = " + std::to_string(pages) + "\n";
}

class DeviceLossTest : public FlashlinkFixture {
 protected:
  // When the latest input report reached the host: the device's last word.
  Millis LastAnswer() const {
    long long last = -1;
    for (const std::string& line : sim_->TranscriptLines()) {
      std::istringstream in(line);
      long long when = 0;
      std::string direction;
      in >> when >> direction;
      if (direction == "in") {
        last = when;
      }
    }
    return Millis(last);
  }

  // The messages from "Device disconnected" on; empty when it never came.
  std::vector<Message> FromDisconnect() const {
    const auto& messages = RecordedMessages();
    const auto at = std::find(messages.begin(), messages.end(), Message{kDisconnected, 0});
    return {at, messages.end()};
  }

  // Said once, and nothing after it blames a step or a chip.
  void ExpectOneDisconnectMessageLast() const {
    const std::vector<Message> after = FromDisconnect();
    ASSERT_FALSE(after.empty()) << "no \"" << kDisconnected << "\"";
    for (std::size_t i = 1; i < after.size(); ++i) {
      EXPECT_NE(after[i].kind, kMessageError) << after[i];
      EXPECT_NE(after[i].kind, kMessageNotice) << after[i];
      EXPECT_NE(after[i].kind, kMessageDetail) << after[i];
    }
  }
};

struct VanishCase {
  const char* name;
  const char* device;  // "i2c", "spi" or "usb"
  int pages;           // the device goes once it has taken this many pages
  ResultCode expected;
};

void PrintTo(const VanishCase& c, std::ostream* out) {
  *out << c.name;
}

class VanishTest : public DeviceLossTest, public ::testing::WithParamInterface<VanishCase> {};

TEST_P(VanishTest, StopsWithinAHundredMillisecondsAndSaysSo) {
  const VanishCase& c = GetParam();
  const std::string device = c.device;
  CIIapParam param;
  if (device == "usb") {
    Start(UsbScenario(VanishAfter(c.pages)));
    param = BridgeParams(1, MakeFirmwareFile(4));
    param.viaBridge = false;
    param.pid = 0x0C10;
  } else {
    Start(BridgeScenario(device, "", VanishAfter(c.pages)));
    param = device == "spi" ? BridgeParams(3, MakeFirmwareFile(250))
                            : BridgeParams(2, MakeFirmwareFile(4));
  }
  library_->SetParams(&param);
  ASSERT_EQ(library_->Connect(), kResultOk);
  if (param.viaBridge) {
    library_->ConfigureTarvoBridge();
  }
  const ResultCode result = library_->Execute();
  const Millis resultAt = Now();
  if (param.viaBridge) {
    library_->UnConfigureTarvoBridge();  // finds the link closed
  }
  library_->disconnect();
  const Millis gone = LastAnswer() + Millis(1);  // at the latest
  EXPECT_EQ(result, c.expected);
  EXPECT_LT(resultAt - gone, Millis(100));
  ExpectOneDisconnectMessageLast();
  EXPECT_EQ(
      std::count(RecordedMessages().begin(), RecordedMessages().end(), Message{kDisconnected, 0}),
      1);

  // The device stays away; the next connection is not muted by the last one's loss.
  EXPECT_EQ(library_->Connect(), kResultNoDevice);
  EXPECT_EQ(RecordedMessages().back().kind, kMessageError);
  EXPECT_NE(RecordedMessages().back().text, kDisconnected);
}

// Today's code for the step at which the device goes: the feedback read after the page.
INSTANTIATE_TEST_SUITE_P(
    Pages, VanishTest,
    ::testing::Values(VanishCase{"I2cMastersFirstPagePass", "i2c", 1, kResultFeedbackWrite},
                      VanishCase{"I2cSlave2SecondPage", "i2c", 3, kResultFeedbackWrite},
                      VanishCase{"I2cLastPageOfTheRun", "i2c", 13, kResultFeedbackWrite},
                      VanishCase{"SpiSecondChip", "spi", 260, kResultFeedbackWrite},
                      VanishCase{"UsbSlave2", "usb", 2, kResultFeedbackWrite},
                      VanishCase{"UsbMaster", "usb", 11, kResultFeedbackWrite}),
    [](const ::testing::TestParamInfo<VanishCase>& param) {
      return std::string(param.param.name);
    });

TEST_F(DeviceLossTest, BridgeGoneDuringItsSetUpStopsAtTheFirstChip) {
  Start(BridgeScenario("i2c"));
  CIIapParam param = BridgeParams(2, MakeFirmwareFile(4));
  library_->SetParams(&param);
  ASSERT_EQ(library_->Connect(), kResultOk);
  const Millis gone = Now() + Millis(30);
  sim_->platform()->SetPresence(sim_->board().interface(), Millis(0), gone);
  library_->ConfigureTarvoBridge();
  EXPECT_EQ(library_->Execute(), kResultSelectWrite);
  EXPECT_LT(Now() - gone, Millis(100));
  ExpectOneDisconnectMessageLast();
  // What would follow the disconnect names neither the hello nor a chip.
  for (const Message& message : RecordedMessages()) {
    EXPECT_NE(message.text, "GetACK timeout after [Wait Hello...]!");
    EXPECT_NE(message.text, "[ERR] Slave 2 cannot Into IAP Mode");
  }
}

TEST_F(DeviceLossTest, TouchDeviceGoneBeforeTheRecalibrationWord) {
  Start(UsbScenario());
  CIIapParam param;
  param.pid = 0x0C10;
  param.rekMode = 1;
  library_->SetParams(&param);
  ASSERT_EQ(library_->Connect(), kResultOk);
  const Millis gone = Now() + Millis(50);
  sim_->platform()->SetPresence(sim_->touchDevice()->outputInterface(), Millis(0), gone);
  EXPECT_EQ(library_->Execute(), kResultRekWrite);
  EXPECT_LT(Now() - gone, Millis(100));
  const std::vector<Message> disconnectAlone = {{kDisconnected, 0}};
  EXPECT_EQ(FromDisconnect(), disconnectAlone);
}

TEST_F(DeviceLossTest, DeviceHeldByAnotherProgramIsBusy) {
  Start(BridgeScenario("i2c"));
  sim_->platform()->SetHeldElsewhere(sim_->board().interface(), true);
  CIIapParam param = BridgeParams(2, MakeFirmwareFile(4));
  library_->SetParams(&param);
  EXPECT_EQ(library_->Connect(), kResultDeviceBusy);
  const std::vector<Message> busy = {{"Device /sim/bridge is in use by another program", 0}};
  EXPECT_EQ(RecordedMessages(), busy);
  EXPECT_FALSE(library_->IsConnect());

  sim_->platform()->SetHeldElsewhere(sim_->board().interface(), false);
  RecordedMessages().clear();
  EXPECT_EQ(RunPhase(param), kResultOk);
}

TEST_F(DeviceLossTest, TouchDeviceHeldElsewhereIsBusyAfterTheIapRetry) {
  Start(UsbScenario());
  sim_->platform()->SetHeldElsewhere(sim_->touchDevice()->outputInterface(), true);
  CIIapParam param;
  param.pid = 0x0C10;
  library_->SetParams(&param);
  const Millis start = Now();
  EXPECT_EQ(library_->Connect(), kResultDeviceBusy);
  EXPECT_EQ(Now() - start, Millis(1000));
  const std::vector<Message> busy = {{"Device /sim/touch/vendor is in use by another program", 0}};
  EXPECT_EQ(RecordedMessages(), busy);
}

}  // namespace
}  // namespace flashlink::testing
