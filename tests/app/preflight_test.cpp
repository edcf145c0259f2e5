// The check before a run: every way the settings or the files of the phases that are on
// can fail to give a programmed unit is refused with its reason and exit status, before
// any device is touched; what may pass, passes.
#include "app/check/preflight.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/run/exit_status.h"
#include "firmware/firmware_image.h"
#include "sim/firmware_generator.h"

namespace burnbox {
namespace {

namespace fs = std::filesystem;

// Settings with three chips behind the bridge; `lines` adds keys.
std::string Settings(const std::string& lines, int interfaceType = 2) {
  return "[IAP]\r\nWIN8_BRIDGE=0\r\nINTERFACE=" + std::to_string(interfaceType) +
         "\r\nMASTER_ADDR=0x20\r\nSLAVE1_ADDR=0x22\r\nSLAVE2_ADDR=0x24\r\n" + lines;
}

constexpr char kFirmwareOn[] = "FW_FILE_PATH=fw.bin\r\nUpdate_FW=1\r\n";
// IAP\bc.bin as the settings' paths are shown on this system.
#ifdef _WIN32
constexpr char kBootCodeShown[] = "IAP\\bc.bin";
#else
constexpr char kBootCodeShown[] = "IAP/bc.bin";
#endif

struct Case {
  const char* name;
  std::string settings;
  // Makes the files the settings name, in the test's folder (the current directory).
  std::function<void(const fs::path& folder)> files;
  int exitStatus;
  std::string reason;  // "<settings>" stands for the settings file's path
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class PreflightTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    start_ = fs::current_path();
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');  // parameterised names have slashes
    folder_ = fs::temp_directory_path() /
              ("burnbox-preflight-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::current_path(folder_);
  }
  void TearDown() override {
    fs::current_path(start_);
    fs::remove_all(folder_);
  }

  PreflightResult Check(const std::string& settingsText) {
    const fs::path file = folder_ / "IAP.ini";
    std::ofstream(file, std::ios::binary) << settingsText;
    return CheckFile(file);
  }
  PreflightResult CheckFile(const fs::path& file) {
    param_ = CIIapParam{};
    const LoadedSettings settings = LoadSettings(file, param_);
    return CheckBeforeRun(file.string(), settings, param_);
  }

  fs::path start_;
  fs::path folder_;
  CIIapParam param_;
};

void Write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  ASSERT_TRUE(flashlink::sim::WriteFile(path.string(), bytes));
}

// A firmware file of `pages` valid pages, then `trailing` bytes.
std::function<void(const fs::path&)> Firmware(int pages, std::size_t trailing = 0,
                                              const char* name = "fw.bin") {
  return [=](const fs::path& folder) {
    std::vector<std::uint8_t> bytes = flashlink::sim::GenerateFirmware(pages, 0, 3);
    bytes.resize(bytes.size() + trailing, 0x5A);
    Write(folder / name, bytes);
  };
}

// A firmware file of `pages` pages in which `page` carries a checksum word off by one.
std::function<void(const fs::path&)> DamagedPage(int pages, int page) {
  return [=](const fs::path& folder) {
    std::vector<std::uint8_t> bytes = flashlink::sim::GenerateFirmware(pages, 0, 3);
    bytes[static_cast<std::size_t>(page) * 132 + 130] ^= 0x01;
    Write(folder / "fw.bin", bytes);
  };
}

TEST_P(PreflightTest, RefusesWithItsReason) {
  const Case& c = GetParam();
  if (c.files) {
    c.files(folder_);
  }
  const PreflightResult result = Check(c.settings);
  std::string reason = c.reason;
  if (const auto at = reason.find("<settings>"); at != std::string::npos) {
    reason.replace(at, 10, (folder_ / "IAP.ini").string());
  }
  EXPECT_EQ(result.exitStatus, c.exitStatus);
  EXPECT_EQ(result.reason, reason);
  EXPECT_FALSE(result.Passed());
}

const std::string kNoPhaseRule =
    ". Only the number 1 switches the boot-code phase (Update_Boot_Code) or the firmware phase "
    "(Update_FW) on, so a value such as \"yes\" or \"2\" leaves it off; REK_DELAY_TIME switches "
    "the recalibration on with any number but 0";

// 511 characters: a folder and a file of 255 each.
const std::string kCutPath = std::string(255, 'd') + "/" + std::string(255, 'f');

std::vector<Case> RefusalCases() {
  return {
      Case{"NoSectionInRandomBytes",
           std::string("\x01\x9c\xffZ=\x00q\n\x7f", 10),
           {},
           78,
           "the settings file <settings> has no [IAP] section"},
      Case{"EmptySettings", "", {}, 78, "the settings file <settings> has no [IAP] section"},
      Case{"OnlyAnotherSection",
           "[Other]\nUpdate_FW=1\n",
           {},
           78,
           "the settings file <settings> has no [IAP] section"},
      Case{"NoPhaseYes",
           "[IAP]\nUpdate_FW=yes\n",
           {},
           78,
           "no phase is switched on: Update_Boot_Code is not set (\"0\"), Update_FW is \"yes\" "
           "and REK_DELAY_TIME is not set (\"0\")" +
               kNoPhaseRule},
      Case{"NoPhaseTwo",
           "[IAP]\nUpdate_Boot_Code=2\nUpdate_FW=0\nREK_DELAY_TIME=0\n",
           {},
           78,
           "no phase is switched on: Update_Boot_Code is \"2\", Update_FW is \"0\" and "
           "REK_DELAY_TIME is \"0\"" +
               kNoPhaseRule},
      Case{"FirmwareMissing",
           Settings(kFirmwareOn),
           {},
           66,
           "the firmware file fw.bin (FW_FILE_PATH) cannot be read: it does not exist"},
      Case{"DefaultPathOne",
           Settings("Update_FW=1\r\n"),
           {},
           66,
           "the firmware file 1 (FW_FILE_PATH) cannot be read: it does not exist"},
      Case{"FirmwareIsAFolder", Settings(kFirmwareOn),
           [](const fs::path& folder) { fs::create_directory(folder / "fw.bin"); }, 66,
           "the firmware file fw.bin (FW_FILE_PATH) cannot be read: it is a directory, not a "
           "regular file"},
// Named pipes and /dev/zero: Linux only.
#ifndef _WIN32
      Case{
          "FirmwareIsAPipe", Settings(kFirmwareOn),
          [](const fs::path& folder) { ASSERT_EQ(::mkfifo((folder / "fw.bin").c_str(), 0600), 0); },
          66,
          "the firmware file fw.bin (FW_FILE_PATH) cannot be read: it is a named pipe (FIFO), "
          "not a regular file"},
      Case{"FirmwareIsDevZero",
           Settings("FW_FILE_PATH=/dev/zero\r\nUpdate_FW=1\r\n"),
           {},
           66,
           "the firmware file /dev/zero (FW_FILE_PATH) cannot be read: it is a character "
           "device, not a regular file"},
#endif
      Case{"FirmwareEmpty", Settings(kFirmwareOn), Firmware(0), 78,
           "the firmware file fw.bin (FW_FILE_PATH) holds no whole page of 132 bytes (it has 0 "
           "bytes)"},
      Case{"FirmwareOneByte", Settings(kFirmwareOn), Firmware(0, 1), 78,
           "the firmware file fw.bin (FW_FILE_PATH) holds no whole page of 132 bytes (it has 1 "
           "bytes)"},
      Case{"FirmwareTooLarge", Settings(kFirmwareOn), Firmware(1025), 78,
           "the firmware file fw.bin (FW_FILE_PATH) holds 1025 pages; a chip takes at most "
           "1024"},
      Case{"FirmwareFarTooLarge", Settings(kFirmwareOn),
           [](const fs::path& folder) {
             std::ofstream(folder / "fw.bin").put('\0');
             fs::resize_file(folder / "fw.bin", 21846 * 132);
           },
           78,
           "the firmware file fw.bin (FW_FILE_PATH) holds 21846 pages; a chip takes at most "
           "1024"},
      Case{"SpiTooShort", Settings(kFirmwareOn, 3), Firmware(247), 78,
           "the firmware file fw.bin (FW_FILE_PATH) holds 247 pages; with INTERFACE 3 (SPI) it "
           "needs at least 248, since page 0 is rebuilt from page 247"},
      Case{
          "BootCodeFirst",
          Settings("BC_FILE_PATH=IAP\\bc.bin\r\nUpdate_Boot_Code=1\r\n" + std::string(kFirmwareOn)),
          Firmware(2), 66,
          std::string("the boot-code file ") + kBootCodeShown +
              " (BC_FILE_PATH) cannot be read: it does not exist"},
      // Settings that would give a pass for a unit that was not (wholly) programmed.
      Case{"SettingsTooLarge", Settings(kFirmwareOn) + std::string(kMaxSettingsFileBytes, ';'),
           Firmware(2), 78,
           "the settings file <settings> has " +
               std::to_string(Settings(kFirmwareOn).size() + kMaxSettingsFileBytes) +
               " bytes; a settings file may have at most 65536 (64 KiB), so it was not read"},
#ifndef _WIN32
      // The path cut at 511 characters names a firmware file that exists (Linux only: a
      // Windows path is shorter).
      Case{
          "PathLongerThanTheReaderDelivers",
          Settings("FW_FILE_PATH=" + kCutPath + "/" + std::string(88, 'x') + "\r\nUpdate_FW=1\r\n"),
          [](const fs::path& folder) {
            fs::create_directory(folder / kCutPath.substr(0, 255));
            Firmware(2, 0, kCutPath.c_str())(folder);
          },
          78,
          "FW_FILE_PATH in [IAP] is 600 characters long; a settings value may have at most 511, "
          "and only its start would be used"},
#endif
      Case{"StationValueTooLong",
           Settings(kFirmwareOn) + "[Station]\r\nLastPageMustConfirm=" + std::string(512, '1'),
           Firmware(2), 78,
           "LastPageMustConfirm in [Station] is 512 characters long; a settings value may have "
           "at most 511, and only its start would be used"},
      Case{"SameAddress",
           "[IAP]\r\nINTERFACE=2\r\nMASTER_ADDR=0x20\r\nSLAVE1_ADDR=0x20\r\n" +
               std::string(kFirmwareOn),
           Firmware(2), 78,
           "MASTER_ADDR and SLAVE1_ADDR are both 0x20: two chips cannot share an address (one "
           "chip would be programmed twice and the other not at all)"},
      Case{"SameAddressOnTheBus",
           "[IAP]\r\nINTERFACE=2\r\nSLAVE1_ADDR=0x124\r\nSLAVE2_ADDR=24\r\n" +
               std::string(kFirmwareOn),
           Firmware(2), 78,
           "SLAVE1_ADDR and SLAVE2_ADDR (0x124 and 0x24) both reach the bus as 0x24, since only "
           "an address's low 8 bits are sent: two chips cannot share an address (one chip would "
           "be programmed twice and the other not at all)"},
      // An interface type that no engine programs would power the bridge, wait out its hello
      // and fail with nothing programmed.
      Case{"InterfaceWithoutEngine", Settings(kFirmwareOn, 7), Firmware(2), 78,
           "INTERFACE is 7, an interface type that no engine programs, so the firmware phase "
           "could program nothing; the interface types are 1 (USB), 2 (I2C) and 3 to 6 (SPI)"},
      Case{"InterfaceNotWhollyANumber",
           "[IAP]\r\nINTERFACE=0x2\r\nMASTER_ADDR=0x20\r\nBC_FILE_PATH=bc.bin\r\n"
           "Update_Boot_Code=1\r\n" +
               std::string(kFirmwareOn),
           Firmware(2), 78,
           "INTERFACE is 0, an interface type that no engine programs, so the boot-code phase "
           "could program nothing; the interface types are 1 (USB), 2 (I2C) and 3 to 6 (SPI)"},
      // Only 1 switches a station's switch on: 2 or -1 would quietly leave it off.
      Case{"StationSwitchNeitherOffNorOn",
           Settings(kFirmwareOn) + "[Station]\r\nLastPageMustConfirm=2\r\n", Firmware(2), 78,
           "LastPageMustConfirm=2 in [Station] is neither 0 (off) nor 1 (on): say which"},
      Case{"StationSwitchNotANumber", Settings(kFirmwareOn) + "[Station]\r\nLoop=yes\r\n",
           Firmware(2), 78, "Loop=yes in [Station] is neither 0 (off) nor 1 (on): say which"},
      Case{"NoChip", "[IAP]\r\nINTERFACE=2\r\nMASTER_ADR=0x20\r\n" + std::string(kFirmwareOn),
           Firmware(2), 78,
           "the firmware phase is on, but no chip is named: MASTER_ADDR, SLAVE1_ADDR and "
           "SLAVE2_ADDR are all 0 (or not set), so nothing would be programmed"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, PreflightTest, ::testing::ValuesIn(RefusalCases()),
                         [](const ::testing::TestParamInfo<Case>& row) {
                           return std::string(row.param.name);
                         });

// The checksum refusal names the file, the page, the stored word and the sum.
TEST_F(PreflightTest, AChecksumMismatchNamesThePageAndBothValues) {
  const auto setChecksum = [](std::vector<std::uint8_t>& bytes, std::size_t page, unsigned word) {
    bytes[page * 132 + 130] = static_cast<std::uint8_t>(word & 0xFF);
    bytes[page * 132 + 131] = static_cast<std::uint8_t>((word >> 8) & 0xFF);
  };
  const auto values = [](unsigned stored, unsigned sum) {
    char text[80];
    std::snprintf(text, sizeof text, "0x%04X, but its address and data words sum to 0x%04X", stored,
                  sum);
    return std::string(text);
  };
  // The last page alone: the one whose feedback the library never judges.
  std::vector<std::uint8_t> bytes = flashlink::sim::GenerateFirmware(3, 0, 3);
  const auto page = [&bytes](std::size_t p) {
    return std::span<const std::uint8_t>(bytes).subspan(p * 132, 132);
  };
  const unsigned sum = flashlink::PageChecksum(page(2));
  setChecksum(bytes, 2, (sum + 1) & 0xFFFF);
  Write(folder_ / "fw.bin", bytes);
  PreflightResult result = Check(Settings(kFirmwareOn));
  EXPECT_EQ(result.exitStatus, kExitConfig);
  EXPECT_EQ(result.reason,
            "the firmware file fw.bin (FW_FILE_PATH): page 2 (bytes 264 to 395) "
            "has the checksum word " +
                values((sum + 1) & 0xFFFF, sum) + "; the file is damaged or not a firmware file");

  // A data byte changed on page 1 as well: the first bad page is named, and the count.
  bytes[132 + 4] ^= 0x40;
  Write(folder_ / "fw.bin", bytes);
  result = Check(Settings(kFirmwareOn));
  EXPECT_EQ(result.reason,
            "the firmware file fw.bin (FW_FILE_PATH): page 1 (bytes 132 to 263) "
            "has the checksum word " +
                values(flashlink::StoredChecksum(page(1)), flashlink::PageChecksum(page(1))) +
                " (2 pages with a wrong checksum in all); the file is damaged or "
                "not a firmware file");
}

TEST_F(PreflightTest, TheSettingsFileItself) {
  const fs::path settings = folder_ / "IAP.ini";
  const std::string what = "the settings file " + settings.string();

  PreflightResult result = CheckFile(settings);
  EXPECT_EQ(result.exitStatus, kExitNoInput);
  EXPECT_EQ(result.reason, what + " cannot be read: it does not exist");

  fs::create_directory(settings);
  result = CheckFile(settings);
  EXPECT_EQ(result.exitStatus, kExitNoInput);
  EXPECT_EQ(result.reason, what + " cannot be read: it is a directory, not a regular file");
  fs::remove(settings);

  // Named pipes and a mode that refuses reading: Linux only.
#ifndef _WIN32
  // A named pipe with no writer: the check must not wait for one.
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  result = CheckFile(settings);
  EXPECT_EQ(result.exitStatus, kExitNoInput);
  EXPECT_EQ(result.reason, what + " cannot be read: it is a named pipe (FIFO), not a regular file");
  fs::remove(settings);

  // A sparse file of 100 GB is refused by its size, without being read.
  std::ofstream(settings) << Settings(kFirmwareOn);
  fs::resize_file(settings, std::uintmax_t{100} << 30);
  result = CheckFile(settings);
  EXPECT_EQ(result.exitStatus, kExitConfig);
  EXPECT_EQ(result.reason, what +
                               " has 107374182400 bytes; a settings file may have at most "
                               "65536 (64 KiB), so it was not read");
  fs::remove(settings);

  if (::geteuid() != 0) {  // root reads whatever the mode says
    std::ofstream(settings) << Settings(kFirmwareOn);
    fs::permissions(settings, fs::perms::none);
    result = CheckFile(settings);
    EXPECT_EQ(result.exitStatus, kExitNoInput);
    EXPECT_EQ(result.reason, what + " cannot be read: Permission denied");
  }
#endif
}

TEST_F(PreflightTest, WhatMayPass) {
  // Bytes after the last whole page are allowed, with a note; the library never sends them.
  Firmware(2, 36)(folder_);
  PreflightResult result = Check(Settings(kFirmwareOn));
  ASSERT_TRUE(result.Passed()) << result.reason;
  EXPECT_EQ(result.notes,
            std::vector<std::string>{"the firmware file fw.bin (FW_FILE_PATH) has 36 bytes after "
                                     "its last whole page (page 1); they are not programmed"});
  ASSERT_EQ(result.files.size(), 1u);
  EXPECT_EQ(result.files[0].phase, Phase::kFirmware);
  EXPECT_EQ(result.files[0].pages, 2);
  EXPECT_EQ(result.files[0].trailingBytes, 36);

  // SPI: page 0 is rebuilt from page 247, so what the file holds there is never checked.
  for (const int interfaceType : {3, 6}) {
    SCOPED_TRACE(interfaceType);
    DamagedPage(248, 0)(folder_);
    result = Check(Settings(kFirmwareOn, interfaceType));
    EXPECT_TRUE(result.Passed()) << result.reason;
    EXPECT_TRUE(result.notes.empty());
  }
  // ...but for I2C it is.
  EXPECT_EQ(Check(Settings(kFirmwareOn, 2)).exitStatus, kExitConfig);

  // The largest file a chip takes, and both files of a run.
  Firmware(1024)(folder_);
  Firmware(5, 0, "bc.bin")(folder_);
  result =
      Check(Settings("BC_FILE_PATH=bc.bin\r\nUpdate_Boot_Code=1\r\n" + std::string(kFirmwareOn)));
  ASSERT_TRUE(result.Passed()) << result.reason;
  ASSERT_EQ(result.files.size(), 2u);
  EXPECT_EQ(result.files[0].phase, Phase::kBootCode);
  EXPECT_EQ(result.files[0].pages, 5);
  EXPECT_EQ(result.files[1].pages, 1024);

  // Addresses that differ on the bus pass (0x100 sends 0x00); a chip at 0 is no chip.
  Firmware(2)(folder_);
  result = Check("[IAP]\r\nMASTER_ADDR=0x100\r\nSLAVE1_ADDR=0x20\r\nSLAVE2_ADDR=0x0\r\n" +
                 std::string(kFirmwareOn));
  EXPECT_TRUE(result.Passed()) << result.reason;

  // The recalibration alone needs no file (nor a chip); a phase that is off is not looked at.
  result = Check(Settings("REK_DELAY_TIME=1\r\nFW_FILE_PATH=none.bin\r\nUpdate_FW=0\r\n"));
  EXPECT_TRUE(result.Passed()) << result.reason;
  EXPECT_TRUE(result.files.empty());
  // Nor an engine: the bridge has a bus of its own for some types that no engine programs.
  result = Check(Settings("REK_DELAY_TIME=1\r\n", 7));
  EXPECT_TRUE(result.Passed()) << result.reason;
}

}  // namespace
}  // namespace burnbox
