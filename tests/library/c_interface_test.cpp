// The C interface is the class: a phase run through a handle sends the very reports, at the very
// times, says the very messages and ends with the very result as the same phase run through
// CFlashlink, for records that set every field of the parameters.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "flashlink_fixture.h"

namespace flashlink::testing {
namespace {

struct PhaseRun {
  ResultCode result = 0;
  std::vector<std::pair<long long, std::vector<std::uint8_t>>> sent;
  std::vector<Message> messages;
  int pid = 0;
};

struct Case {
  const char* name;
  const char* bus;  // "usb" for the touch device
  CIIapParam param;
};

// Named by its case in a failure's message.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// The file is named when the case runs.
CIIapParam Bridge(int interfaceType) {
  return FlashlinkFixture::BridgeParams(interfaceType, "");
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  CIIapParam levels = Bridge(2);
  levels.vddLevel = 2;
  levels.vioLevel = 3;
  levels.pageDelayMs = 7;
  cases.push_back({"i2c_levels_and_delay", "i2c", levels});
  CIIapParam bootCode = Bridge(2);
  bootCode.updateBootCode = true;
  bootCode.slave2Addr = 0;
  cases.push_back({"i2c_boot_code_two_chips", "i2c", bootCode});
  CIIapParam spi = Bridge(4);
  spi.newIap = true;
  cases.push_back({"spi_new_iap", "spi", spi});
  CIIapParam erase = Bridge(2);
  erase.eraseMode = true;
  erase.eraseFrom = 0x80;
  erase.eraseTo = 0x80 + 3 * 128 - 1;
  erase.eraseValue = 0x5A;
  cases.push_back({"i2c_erase", "i2c", erase});
  CIIapParam rek = Bridge(2);
  rek.rekMode = 1;
  cases.push_back({"recalibration", "i2c", rek});
  CIIapParam usb;
  usb.interfaceType = 1;
  usb.pid = 0x0C10;
  usb.masterAddr = kMasterAddress;
  cases.push_back({"usb_touch_device", "usb", usb});
  return cases;
}

void RecordFromC(const char* text, int kind, void* userData) {
  static_cast<std::vector<Message>*>(userData)->push_back({text, kind});
}

class CInterfaceTest : public FlashlinkFixture, public ::testing::WithParamInterface<Case> {
 protected:
  std::string Scenario() const {
    if (std::string(GetParam().bus) == "usb") {
      return "[scenario]\ndevice = usb\n[usb]\nproduct_id = 0x0C10\n[master]\naddress = 0x20\n";
    }
    return BridgeScenario(GetParam().bus);
  }

  // The case's phase on a simulation of its own, through the class or a handle.
  PhaseRun RunThrough(bool viaC, const std::string& file) {
    Start(Scenario());
    CIIapParam param = GetParam().param;
    std::snprintf(param.filePath, sizeof param.filePath, "%s", file.c_str());
    PhaseRun run;
    if (viaC) {
      library_.reset();
      FlashlinkSetMessageCallback(RecordFromC, &run.messages);
      FlashlinkHandle* handle = FlashlinkCreate();
      EXPECT_NE(handle, nullptr);
      FlashlinkParams params;
      FlashlinkDefaultParams(&params);
      params.viaBridge = param.viaBridge ? 1 : 0;
      params.vddLevel = param.vddLevel;
      params.vioLevel = param.vioLevel;
      params.pid = param.pid;
      params.interfaceType = param.interfaceType;
      params.newIap = param.newIap ? 1 : 0;
      params.masterAddr = param.masterAddr;
      params.slave1Addr = param.slave1Addr;
      params.slave2Addr = param.slave2Addr;
      params.pageDelayMs = param.pageDelayMs;
      params.updateBootCode = param.updateBootCode ? 1 : 0;
      params.eraseMode = param.eraseMode ? 1 : 0;
      params.eraseFrom = param.eraseFrom;
      params.eraseTo = param.eraseTo;
      params.eraseValue = param.eraseValue;
      params.rekMode = param.rekMode;
      std::snprintf(params.filePath, sizeof params.filePath, "%s", param.filePath);
      EXPECT_EQ(FlashlinkSetParams(handle, &params), kResultOk);
      run.pid = params.pid;
      run.result = FlashlinkConnect(handle);
      if (run.result > 0) {
        if (param.viaBridge) {
          EXPECT_EQ(FlashlinkConfigureTarvoBridge(handle), kResultOk);
        }
        run.result = FlashlinkExecute(handle);
        if (param.viaBridge) {
          EXPECT_EQ(FlashlinkUnConfigureTarvoBridge(handle), kResultOk);
        }
        EXPECT_EQ(FlashlinkDisconnect(handle), kResultOk);
      }
      FlashlinkDestroy(handle);
    } else {
      RecordedMessages().clear();
      run.result = RunPhase(param);
      run.pid = param.pid;
      run.messages = RecordedMessages();
    }
    run.sent = Sent();
    // Ready for the other run: a simulation and library state of its own.
    library_.reset();
    ReleaseSimulatedLink(LibraryLink());
    sim_.reset();
    ResetLibraryState();
    SetCallBackReceiveMsg(RecordMessage);
    return run;
  }
};

TEST_P(CInterfaceTest, RunsThePhaseAsTheClassDoes) {
  const std::string file = MakeFirmwareFile(GetParam().bus == std::string("spi") ? 248 : 3);
  const PhaseRun byClass = RunThrough(false, file);
  const PhaseRun byC = RunThrough(true, file);
  EXPECT_EQ(byC.result, byClass.result);
  EXPECT_EQ(byC.pid, byClass.pid);
  EXPECT_EQ(byC.messages, byClass.messages);
  EXPECT_EQ(byC.sent, byClass.sent);
  EXPECT_FALSE(byClass.sent.empty());
}

INSTANTIATE_TEST_SUITE_P(Records, CInterfaceTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace flashlink::testing
