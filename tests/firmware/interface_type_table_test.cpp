// The table of interface types walked against what uses it: for every row, the engine
// that SetParams makes, the engine's loader and the program's check before a run agree on
// the fewest pages and on what page 0 becomes, and a whole phase on the simulator reports
// exactly the progress steps that the program counts. A number without a row has no
// engine anywhere and is refused by the check. So no copy of a type's rules can drift.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/check/preflight.h"
#include "app/run/page_count.h"
#include "engines/engines.h"
#include "firmware/firmware_image.h"
#include "firmware/interface_types.h"
#include "sim/firmware_generator.h"
#include "tests/library/flashlink_fixture.h"

namespace flashlink {

// A row as a failing test names it.
void PrintTo(const InterfaceType& type, std::ostream* out) {
  *out << "INTERFACE=" << type.number << " (" << type.name << ")";
}

namespace testing {
namespace {

constexpr int kTouchProductId = 0x0C10;

// The row's device with three chips. The settings switch NEW_IAP on, so the chips take
// "EIAP" exactly where the row's enter word says so.
std::string ScenarioFor(const InterfaceType& type) {
  const std::string chips =
      type.enterWord == EnterWord::kEiapWithNewIap ? "enter = eiap\n" : "enter = key\n";
  switch (type.bus) {
    case ChipBus::kUsb:
      return "[scenario]\ndevice = usb\n[usb]\nproduct_id = 0x0C10\n[master]\naddress = 0x20\n"
             "[slave1]\naddress = 0x22\n[slave2]\naddress = 0x24\n";
    case ChipBus::kI2c:
      return BridgeScenario("i2c", "", "", "", chips);
    case ChipBus::kSpi:
      return BridgeScenario("spi", "", "", "", chips);
    case ChipBus::kNone:
      break;
  }
  ADD_FAILURE() << "type " << type.number << " has no bus";
  return "";
}

bool MadeBy(const IIAP* engine, EngineKind kind) {
  switch (kind) {
    case EngineKind::kUsb:
      return dynamic_cast<const CUsbIAP*>(engine) != nullptr;
    case EngineKind::kI2c:
      return dynamic_cast<const CI2C_IAP*>(engine) != nullptr;
    case EngineKind::kSpi:
      return dynamic_cast<const CSPI_IAP*>(engine) != nullptr;
    case EngineKind::kNone:
      return engine == nullptr;
  }
  return false;
}

class InterfaceTypeWalk : public FlashlinkFixture,
                          public ::testing::WithParamInterface<InterfaceType> {
 protected:
  // A firmware file of `pages` valid pages; page 0's checksum word is off by one when
  // `damageFirstPage`. The bytes stay in stored_.
  std::string File(int pages, bool damageFirstPage = false) {
    std::vector<std::uint8_t> bytes = sim::GenerateFirmware(pages, 0, 5);
    if (damageFirstPage && !bytes.empty()) {
      bytes[kChecksumOffset] ^= 0x01;
    }
    stored_ = bytes;
    const std::string path =
        (folder_ / ("fw-" + std::to_string(pages) + (damageFirstPage ? "-bad" : "") + ".bin"))
            .string();
    EXPECT_TRUE(sim::WriteFile(path, bytes));
    return path;
  }

  // The settings of a station for the row's type, three chips, NEW_IAP on, the firmware
  // phase on.
  burnbox::PreflightResult Check(const std::string& firmware, CIIapParam& param) {
    const InterfaceType& type = GetParam();
    const std::filesystem::path settings = folder_ / "IAP.ini";
    std::ofstream(settings, std::ios::binary)
        << "[IAP]\r\nWIN8_BRIDGE=" << (type.bus == ChipBus::kUsb ? 1 : 0)
        << "\r\nNEW_IAP=1\r\nINTERFACE=" << type.number << "\r\nPID=0x" << std::hex
        << kTouchProductId << std::dec
        << "\r\nMASTER_ADDR=0x20\r\nSLAVE1_ADDR=0x22\r\nSLAVE2_ADDR=0x24\r\n"
        << "FW_FILE_PATH=" << firmware << "\r\nUpdate_FW=1\r\n";
    param = CIIapParam{};
    const burnbox::LoadedSettings loaded = burnbox::LoadSettings(settings, param);
    std::snprintf(param.filePath, sizeof param.filePath, "%s", firmware.c_str());
    return burnbox::CheckBeforeRun(settings.string(), loaded, param);
  }

  // The engine that SetParams makes for the row's type, on `file`.
  std::unique_ptr<IIAP> Engine(const std::string& file) {
    CIIapParam param;
    param.interfaceType = GetParam().number;
    std::snprintf(param.filePath, sizeof param.filePath, "%s", file.c_str());
    return CreateEngine(param, link_);
  }

  HidLink link_;  // never connected: the engines only load the file here
  std::vector<std::uint8_t> stored_;
};

TEST_P(InterfaceTypeWalk, TheEngineIsTheRowsOne) {
  const InterfaceType& type = GetParam();
  const std::unique_ptr<IIAP> engine = Engine(File(type.minimumPages));
  ASSERT_NE(engine, nullptr);
  EXPECT_TRUE(MadeBy(engine.get(), type.engine));
}

TEST_P(InterfaceTypeWalk, EngineAndCheckTakeTheSameFewestPages) {
  const InterfaceType& type = GetParam();
  CIIapParam param;
  const std::string enough = File(type.minimumPages);
  EXPECT_EQ(Engine(enough)->LoadFirmwareFile(), kResultOk);
  const burnbox::PreflightResult passed = Check(enough, param);
  EXPECT_TRUE(passed.Passed()) << passed.reason;

  const std::string fewer = File(type.minimumPages - 1);
  EXPECT_EQ(Engine(fewer)->LoadFirmwareFile(),
            type.minimumPages > 1 ? kResultFileTooShort : kResultFileNoPage);
  EXPECT_EQ(Check(fewer, param).exitStatus, 78);
}

// Page 0 as the engine programs it, and whether the check looks at what the file holds
// there: only where page 0 is sent as stored.
TEST_P(InterfaceTypeWalk, EngineAndCheckTakeTheSameFirstPage) {
  const InterfaceType& type = GetParam();
  const std::string file = File(type.minimumPages, true);
  const std::unique_ptr<IIAP> engine = Engine(file);
  ASSERT_EQ(engine->LoadFirmwareFile(), kResultOk);
  const auto first = engine->image.Page(0);
  const bool asStored = std::equal(first.begin(), first.end(), stored_.begin());
  CIIapParam param;
  const burnbox::PreflightResult check = Check(file, param);
  if (type.firstPage == FirstPage::kAsInFile) {
    EXPECT_TRUE(asStored);
    EXPECT_EQ(check.exitStatus, 78) << "a damaged page 0 that is sent must be refused";
  } else {
    EXPECT_FALSE(asStored);
    EXPECT_EQ(PageAddress(first), PageAddress(engine->image.Page(kSpiSourcePage)));
    EXPECT_EQ(StoredChecksum(first), PageChecksum(first));
    EXPECT_TRUE(check.Passed()) << check.reason;
  }
}

// A whole phase, as Burnbox runs it, reports every step the program counts, and no more.
TEST_P(InterfaceTypeWalk, APhaseReportsTheStepsTheProgramCounts) {
  const InterfaceType& type = GetParam();
  Start(ScenarioFor(type));
  CIIapParam param;
  const burnbox::PreflightResult check = Check(File(type.minimumPages), param);
  ASSERT_TRUE(check.Passed()) << check.reason;
  const std::int64_t counted = burnbox::CheckedSteps(check, param);
  EXPECT_EQ(counted, burnbox::PhaseSteps(type.minimumPages, param));
  EXPECT_EQ(RunPhase(param), kResultOk);
  EXPECT_EQ(static_cast<std::int64_t>(MessagesOfKind(kMessageProgress).size()), counted);
}

INSTANTIATE_TEST_SUITE_P(Rows, InterfaceTypeWalk, ::testing::ValuesIn(kInterfaceTypes),
                         [](const ::testing::TestParamInfo<InterfaceType>& row) {
                           return std::string(row.param.name) + std::to_string(row.param.number);
                         });

// Numbers without a row: no engine, no steps, and a run that would program is refused
// before any device is touched, naming INTERFACE and the types there are.
TEST(InterfaceTypeTable, NumbersWithoutARowHaveNoEngineAndAreRefused) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("flashlink-no-row-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string firmware = (folder / "fw.bin").string();
  ASSERT_TRUE(sim::WriteFile(firmware, sim::GenerateFirmware(2, 0, 3)));
  for (const int number : {0, 7, 8, -1, 100}) {
    SCOPED_TRACE(number);
    CIIapParam param;
    param.interfaceType = number;
    param.masterAddr = 0x20;
    EXPECT_EQ(FindInterfaceType(number), nullptr);
    HidLink link;
    EXPECT_EQ(CreateEngine(param, link), nullptr);
    EXPECT_EQ(burnbox::PhaseSteps(2, param), 0);

    const std::filesystem::path settings = folder / "IAP.ini";
    std::ofstream(settings, std::ios::binary)
        << "[IAP]\r\nWIN8_BRIDGE=0\r\nINTERFACE=" << number << "\r\nMASTER_ADDR=0x20\r\n"
        << "FW_FILE_PATH=" << firmware << "\r\nUpdate_FW=1\r\n";
    const burnbox::LoadedSettings loaded = burnbox::LoadSettings(settings, param);
    const burnbox::PreflightResult check =
        burnbox::CheckBeforeRun(settings.string(), loaded, param);
    EXPECT_EQ(check.exitStatus, 78);
    EXPECT_EQ(check.reason.rfind("INTERFACE is " + std::to_string(number) + ", ", 0), 0u)
        << check.reason;
    EXPECT_TRUE(check.reason.ends_with(DescribeInterfaceTypes())) << check.reason;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace testing
}  // namespace flashlink
