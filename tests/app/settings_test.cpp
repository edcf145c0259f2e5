// The settings file: the fifteen keys, their default texts, bases and rules, read from
// files as a technician writes them (on the other platform, too).
#include "app/settings/settings.h"

#include <gtest/gtest.h>

#include <unistd.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/settings_number.h"
#include "app/settings/settings_source.h"
#include "app/settings/station_file.h"

namespace burnbox {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(SettingNumber, ConvertsAsTheOtherPlatformDid) {
  struct Row {
    const char* text;
    int base;
    std::int32_t expected;
  };
  const Row rows[] = {
      {"10", 10, 10},
      {"0x10", 10, 0},
      {"10", 16, 16},
      {"0x10", 16, 16},
      {"0X1f", 16, 31},
      {"ff", 16, 255},
      {"fg", 16, 15},
      {"5s", 10, 5},
      {"  \t12", 10, 12},
      {"+7", 10, 7},
      {"-3", 10, -3},
      {"-0x10", 16, -16},
      {"0x", 16, 0},
      {"0xg", 16, 0},
      {"", 10, 0},
      {"abc", 10, 0},
      {"- 5", 10, 0},
      {"1e3", 10, 1},
      {"yes", 10, 0},
      {"2147483647", 10, kMax},
      {"2147483648", 10, kMax},
      {"99999999999999999999", 10, kMax},
      {"-2147483648", 10, kMin},
      {"-2147483649", 10, kMin},
      {"0x7FFFFFFF", 16, kMax},
      {"0x80000000", 16, kMax},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ParseSettingNumber(row.text, row.base), row.expected)
        << '"' << row.text << "\" in base " << row.base;
  }
}

// Everything the fifteen keys decide, to compare in one go.
struct Outcome {
  bool viaBridge = false;
  bool newIap = true;
  std::int32_t rekDelayMs = 0;
  bool doRek = false;
  int interfaceType = 1;
  int masterAddr = 0;
  int slave1Addr = 0;
  int slave2Addr = 0;
  int pid = 0;
  int vddLevel = 1;
  int vioLevel = 1;
  std::string bootCodePath = "1";
  std::string firmwarePath = "1";
  std::int32_t bootCodeWaitSeconds = 1;
  bool doBootCode = false;
  bool doFirmware = false;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "{bridge " << o.viaBridge << ", newIap " << o.newIap << ", rek " << o.rekDelayMs
             << "/" << o.doRek << ", if " << o.interfaceType << ", addr " << o.masterAddr << "/"
             << o.slave1Addr << "/" << o.slave2Addr << ", pid " << o.pid << ", vdd " << o.vddLevel
             << ", vio " << o.vioLevel << ", bc '" << o.bootCodePath << "', fw '" << o.firmwarePath
             << "', wait " << o.bootCodeWaitSeconds << ", phases " << o.doBootCode << o.doFirmware
             << "}";
}

// `text` (UTF-8) as UTF-16 with its byte-order mark.
std::string Utf16(std::u16string_view text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const auto high = static_cast<char>(unit >> 8);
    const auto low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

// Bytes of the ANSI code page as the settings deliver them: as UTF-8 on Windows, as they
// are elsewhere.
std::string AnsiText(const std::string& bytes) {
#ifdef _WIN32
  wchar_t wide[16] = {};
  const int length =
      ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide, 16);
  char text[64] = {};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, wide, length, text, sizeof text, nullptr, nullptr);
  return std::string(text, static_cast<std::size_t>(size > 0 ? size : 0));
#else
  return bytes;
#endif
}

// A technician's settings with a path in Chinese and CRLF line ends.
constexpr std::u16string_view kUnicodeSettings =
    u"[IAP]\r\nWIN8_BRIDGE=0\r\nINTERFACE=2\r\nSLAVE2_ADDR=0x24\r\n"
    u"FW_FILE_PATH=.\\IAP\\\u97cc\u9ad4.bin\r\nUpdate_FW=1\r\n";

// A file in the station's IAP folder, as the settings' ".\IAP\name" reads on this platform.
std::string LocalIapPath(const std::string& name) {
#ifdef _WIN32
  return ".\\IAP\\" + name;
#else
  return "./IAP/" + name;
#endif
}

void UnicodeOutcome(Outcome& o) {
  o.viaBridge = true;
  o.interfaceType = 2;
  o.slave2Addr = 0x24;
  // UTF-8 on every platform, as the program keeps its text; the path as the platform writes
  // it.
#ifdef _WIN32
  o.firmwarePath = ".\\IAP\\\xe9\x9f\x8c\xe9\xab\x94.bin";
#else
  o.firmwarePath = "./IAP/\xe9\x9f\x8c\xe9\xab\x94.bin";
#endif
  o.doFirmware = true;
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() / ("burnbox-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Loads `text` as a settings file (no file at all for nullopt).
  LoadedSettings Load(const std::optional<std::string>& text) {
    const std::filesystem::path file = folder_ / "IAP.ini";
    std::filesystem::remove(file);
    if (text) {
      std::ofstream(file, std::ios::binary) << *text;
    }
    param_ = CIIapParam{};
    return LoadSettings(file, param_);
  }

  Outcome OutcomeOf(const LoadedSettings& settings) const {
    const PhaseSettings& p = settings.phases;
    return Outcome{
        param_.viaBridge,     param_.newIap,         p.rekDelayMs,      p.doRek,
        param_.interfaceType, param_.masterAddr,     param_.slave1Addr, param_.slave2Addr,
        param_.pid,           param_.vddLevel,       param_.vioLevel,   p.bootCodePath,
        p.firmwarePath,       p.bootCodeWaitSeconds, p.doBootCode,      p.doFirmware};
  }

  std::filesystem::path folder_;
  CIIapParam param_;
};

TEST_F(SettingsTest, WithoutAFileEveryKeyGivesItsDefaultText) {
  const std::pair<const char*, const char*> defaults[] = {
      {"WIN8_BRIDGE", "1"},
      {"NEW_IAP", "1"},
      {"REK_DELAY_TIME", "0"},
      {"INTERFACE", "1"},
      {"MASTER_ADDR", "0x0"},
      {"SLAVE1_ADDR", "0x0"},
      {"SLAVE2_ADDR", "0x0"},
      {"PID", "0x0"},
      {"VDD", "1"},
      {"VIO", "1"},
      {"BC_FILE_PATH", "1"},
      {"FW_FILE_PATH", "1"},
      {"Update_BC_Time", "1"},
      {"Update_Boot_Code", "0"},
      {"Update_FW", "0"},
  };
  const LoadedSettings settings = Load(std::nullopt);
  EXPECT_FALSE(settings.fileRead);
  ASSERT_EQ(std::size(defaults), settings.readings.size());
  for (std::size_t i = 0; i < settings.readings.size(); ++i) {
    EXPECT_EQ(settings.readings[i].key, defaults[i].first);
    EXPECT_EQ(settings.readings[i].text, defaults[i].second) << defaults[i].first;
    EXPECT_FALSE(settings.readings[i].fromFile) << defaults[i].first;
  }
  // Direct mode, new IAP word, USB, no chips, both paths "1", a 1 s wait, no phase.
  EXPECT_EQ(OutcomeOf(settings), Outcome{});
  EXPECT_TRUE(settings.notes.empty());
}

TEST_F(SettingsTest, FilesGiveTheValuesOfTheRules) {
  struct Row {
    const char* name;
    std::string text;
    std::function<void(Outcome&)> expect;  // changes from the defaults
  };
  const std::string longPath(600, 'p');
  const Row rows[] = {
      {"EmptyFile", "", [](Outcome&) {}},
      {"OnlyAnotherSection", "[Other]\nWIN8_BRIDGE=0\nUpdate_FW=1\n", [](Outcome&) {}},
      {"BridgeOne", "[IAP]\nWIN8_BRIDGE=1\n", [](Outcome&) {}},
      {"BridgeZero", "[IAP]\nWIN8_BRIDGE=0\n", [](Outcome& o) { o.viaBridge = true; }},
      {"BridgeTwo", "[IAP]\nWIN8_BRIDGE=2\n", [](Outcome& o) { o.viaBridge = true; }},
      {"PhaseOnlyOnExactlyOne", "[IAP]\nUpdate_FW=2\nUpdate_Boot_Code=yes\nNEW_IAP=true\n",
       [](Outcome& o) { o.newIap = false; }},
      {"PhasesOn", "[IAP]\nUpdate_FW=1\nUpdate_Boot_Code=1\n",
       [](Outcome& o) { o.doFirmware = o.doBootCode = true; }},
      {"UpdateFwTrue", "[IAP]\nUpdate_FW=true\n", [](Outcome&) {}},
      {"RekZero", "[IAP]\nREK_DELAY_TIME=0\n", [](Outcome&) {}},
      {"RekThree", "[IAP]\nREK_DELAY_TIME=3\n",
       [](Outcome& o) {
         o.rekDelayMs = 3000;
         o.doRek = true;
       }},
      {"HexAddresses", "[IAP]\nMASTER_ADDR=10\nSLAVE1_ADDR=0x10\nSLAVE2_ADDR=0X2a\nPID=0x0c10\n",
       [](Outcome& o) {
         o.masterAddr = 16;
         o.slave1Addr = 16;
         o.slave2Addr = 42;
         o.pid = 0x0c10;
       }},
      {"DecimalStopsAtX", "[IAP]\nINTERFACE=0x2\n", [](Outcome& o) { o.interfaceType = 0; }},
      {"TrailingText", "[IAP]\nVDD=5s\nVIO=3 volts\nINTERFACE=2\n",
       [](Outcome& o) {
         o.vddLevel = 5;
         o.vioLevel = 3;
         o.interfaceType = 2;
       }},
      {"NegativeAddressStays", "[IAP]\nMASTER_ADDR=-0x20\n",
       [](Outcome& o) { o.masterAddr = -32; }},
      {"WindowsFile",
       "; written by a technician\r\n[IAP]\r\nWIN8_BRIDGE=0\r\nINTERFACE=2\r\n"
       "BC_FILE_PATH=.\\IAP\\Boot Code.bin\r\nFW_FILE_PATH=IAP\\fw\\main.bin\r\n"
       "Update_FW=1\r\n",
       [](Outcome& o) {
         o.viaBridge = true;
         o.interfaceType = 2;
#ifdef _WIN32
         o.bootCodePath = ".\\IAP\\Boot Code.bin";  // in the system's own separators
         o.firmwarePath = "IAP\\fw\\main.bin";
#else
         o.bootCodePath = "./IAP/Boot Code.bin";
         o.firmwarePath = "IAP/fw/main.bin";
#endif
         o.doFirmware = true;
       }},
      {"PresentButEmpty", "[IAP]\nWIN8_BRIDGE=\nNEW_IAP=\nVDD=\nFW_FILE_PATH=\nUpdate_BC_Time=\n",
       [](Outcome& o) {
         o.viaBridge = true;  // empty text is 0, and only 1 means direct
         o.newIap = false;
         o.vddLevel = 0;
         o.firmwarePath = "";
         o.bootCodeWaitSeconds = 0;
       }},
      {"ValueCutAt511", "[IAP]\nFW_FILE_PATH=" + longPath + "\n",
       [&](Outcome& o) { o.firmwarePath = longPath.substr(0, 511); }},
      {"SameKeyInTwoSections", "[Other]\nUpdate_FW=1\nVDD=4\n[IAP]\nUpdate_FW=0\n[More]\nVDD=5\n",
       [](Outcome&) {}},
      {"KeyTwiceFirstCounts", "[IAP]\nVDD=2\nVDD=3\n", [](Outcome& o) { o.vddLevel = 2; }},
      {"NamesInAnotherCase", "[iap]\nwin8_bridge=0\nUPDATE_FW=1\nmaster_addr=0x20\n",
       [](Outcome& o) {
         o.viaBridge = true;
         o.doFirmware = true;
         o.masterAddr = 0x20;
       }},
      {"BlanksAndComments", "  [ IAP ]  \n  Update_FW   =   1  \n; Update_Boot_Code=1\n#VDD=3\n",
       [](Outcome& o) { o.doFirmware = true; }},
      // Saved as "Unicode" by the other platform's editor: UTF-16 after a byte-order mark.
      {"Utf16LittleEndian", Utf16(kUnicodeSettings, false), UnicodeOutcome},
      {"Utf16BigEndian", Utf16(kUnicodeSettings, true), UnicodeOutcome},
      // UTF-8, with its mark or without, as the path is named; elsewhere bytes that are not
      // UTF-8 are those of the ANSI code page, which Windows editors save.
      {"Utf8WithoutMark",
       "[IAP]\nFW_FILE_PATH=.\\IAP\\Firmware_Pr\xC3\xBC"
       "fung.bin\nUpdate_FW=1\n",
       [](Outcome& o) {
         o.firmwarePath = LocalIapPath(
             "Firmware_Pr\xC3\xBC"
             "fung.bin");
         o.doFirmware = true;
       }},
      {"Utf8WithMark",
       "\xEF\xBB\xBF[IAP]\nFW_FILE_PATH=.\\IAP\\Firmware_Pr\xC3\xBC"
       "fung.bin\n",
       [](Outcome& o) {
         o.firmwarePath = LocalIapPath(
             "Firmware_Pr\xC3\xBC"
             "fung.bin");
       }},
      {"AnsiCodePage",
       "[IAP]\nFW_FILE_PATH=.\\IAP\\Firmware_Pr\xFC"
       "fung.bin\n",
       [](Outcome& o) {
         o.firmwarePath = LocalIapPath("Firmware_Pr" + AnsiText("\xFC") + "fung.bin");
       }},
      {"CrOnlyLineEnds", "[IAP]\rWIN8_BRIDGE=0\rMASTER_ADDR=0x20\r\rUpdate_FW=1\rVDD=3",
       [](Outcome& o) {
         o.viaBridge = true;
         o.masterAddr = 0x20;
         o.doFirmware = true;
         o.vddLevel = 3;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome expected;
    row.expect(expected);
    const LoadedSettings settings = Load(row.text);
    EXPECT_TRUE(settings.fileRead);
    EXPECT_EQ(OutcomeOf(settings), expected);
  }
}

TEST_F(SettingsTest, ReadingsTellTheTextAndWhereItCameFrom) {
  const LoadedSettings settings = Load("[IAP]\r\nMASTER_ADDR = 0x20 \r\nFW_FILE_PATH=a\\b.bin\r\n");
  const SettingReading& master = settings.readings[4];
  EXPECT_EQ(master.key, "MASTER_ADDR");
  EXPECT_EQ(master.text, "0x20");
  EXPECT_TRUE(master.fromFile);
  EXPECT_EQ(master.number, 0x20);
  const SettingReading& firmware = settings.readings[11];
  EXPECT_EQ(firmware.text, "a\\b.bin");  // the text as written; the path is a/b.bin
  EXPECT_FALSE(firmware.number.has_value());
  EXPECT_FALSE(settings.readings[0].fromFile);
}

// A wait that is negative, or longer than kMaxWaitSeconds (its milliseconds would leave 32
// bits from REK_DELAY_TIME 2147484 on), is kept within 0..kMaxWaitSeconds and noted.
TEST_F(SettingsTest, UnsoundWaitsAreKeptWithinBounds) {
  struct Row {
    const char* text;
    std::int32_t rekDelayMs;
    bool doRek;
    std::int32_t bootCodeWaitSeconds;
    std::size_t notes;
  };
  const Row rows[] = {
      {"REK_DELAY_TIME=3600\nUpdate_BC_Time=3600", 3600000, true, 3600, 0},
      {"REK_DELAY_TIME=-3\nUpdate_BC_Time=-1", 0, true, 0, 2},
      {"REK_DELAY_TIME=2147484\nUpdate_BC_Time=3601", 3600000, true, 3600, 2},
      {"REK_DELAY_TIME=536870912", 3600000, true, 1, 1},  // x1000 is 0 in 32 bits
      {"REK_DELAY_TIME=99999999999\nUpdate_BC_Time=-99999999999", 3600000, true, 0, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const LoadedSettings settings = Load(std::string("[IAP]\n") + row.text + "\n");
    EXPECT_EQ(settings.phases.rekDelayMs, row.rekDelayMs);
    EXPECT_EQ(settings.phases.doRek, row.doRek);
    EXPECT_EQ(settings.phases.bootCodeWaitSeconds, row.bootCodeWaitSeconds);
    EXPECT_EQ(settings.notes.size(), row.notes);
  }
}

// A number key whose text is not wholly a number in its base reads as what the conversion
// gives, and a note says so, with what that means for the run.
TEST_F(SettingsTest, NumbersThatAreNotWhollyNumbersAreNoted) {
  struct Row {
    const char* line;
    std::vector<std::string> notes;
  };
  const Row rows[] = {
      {"MASTER_ADDR=0x20", {}},
      {"MASTER_ADDR=20", {}},
      {"SLAVE1_ADDR=-0x10", {}},
      {"Update_FW=2", {}},  // a number; not 1, so the phase is off (the check says why)
      {"VDD= 7", {}},
      {"MASTER_ADDR=0xZZ",
       {"MASTER_ADDR is \"0xZZ\", not wholly a hexadecimal number: it reads as 0, so there "
        "is no master"}},
      {"SLAVE2_ADDR=0x24h",
       {"SLAVE2_ADDR is \"0x24h\", not wholly a hexadecimal number: it reads as 36, so slave 2 "
        "is at 0x24"}},
      {"Update_FW=yes",
       {"Update_FW is \"yes\", not wholly a decimal number: it reads as 0, so the firmware "
        "phase is off"}},
      {"INTERFACE=0x2",
       {"INTERFACE is \"0x2\", not wholly a decimal number: it reads as 0, so the interface "
        "type is 0"}},
      {"VDD=5s", {"VDD is \"5s\", not wholly a decimal number: it reads as 5"}},
      {"Update_Boot_Code=",
       {"Update_Boot_Code is empty, not wholly a decimal number: it reads as 0, so the "
        "boot-code phase is off"}},
      {"WIN8_BRIDGE=one",
       {"WIN8_BRIDGE is \"one\", not wholly a decimal number: it reads as 0, so the device is "
        "reached through the bridge board"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(Load(std::string("[IAP]\n") + row.line + "\n").notes, row.notes);
  }
  // Defaults are never noted, whatever they are.
  EXPECT_TRUE(Load("[IAP]\n").notes.empty());
}

// [Station] beside [IAP]: the station's own switches, on only for the number 1.
TEST_F(SettingsTest, StationSwitchesAreOnOnlyForOne) {
  struct Row {
    const char* text;
    bool lastPageMustConfirm;
    std::size_t notes;
  };
  const Row rows[] = {
      {"[IAP]\nUpdate_FW=1\n", false, 0},
      {"[Station]\nLastPageMustConfirm=1\n", true, 0},
      {"[station]\r\nlastpagemustconfirm = 1\r\n[IAP]\r\nUpdate_FW=1\r\n", true, 0},
      {"[Station]\nLastPageMustConfirm=0\n", false, 0},
      {"[Station]\nLastPageMustConfirm=2\n", false, 0},
      {"[Station]\nLastPageMustConfirm=yes\n", false, 1},
      {"[IAP]\nLastPageMustConfirm=1\n", false, 1},  // only [Station] has it (noted)
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const LoadedSettings settings = Load(row.text);
    EXPECT_EQ(settings.station.lastPageMustConfirm, row.lastPageMustConfirm);
    EXPECT_EQ(settings.notes.size(), row.notes);
    EXPECT_EQ(settings.stationReadings[0].section, "Station");
    EXPECT_EQ(settings.stationReadings[0].key, "LastPageMustConfirm");
  }
  EXPECT_FALSE(Load(std::nullopt).station.lastPageMustConfirm);
}

// A key that [IAP] or [Station] does not have is never read; a note names the known key
// nearest to it, case aside (the reader matches names whatever their case).
TEST_F(SettingsTest, UnknownKeysAreNotedWithTheNearestKnownOne) {
  const auto note = [](const char* key, const char* section, const char* nearest) {
    return std::string(key) + " in [" + section +
           "] is not a key of the settings, so it is not read; the nearest key is " + nearest;
  };
  struct Row {
    std::string text;
    std::vector<std::string> notes;
  };
  const Row rows[] = {
      {"[IAP]\nupdate_fw=1\nmaster_addr=0x20\n[station]\nLASTPAGEMUSTCONFIRM=1\n", {}},
      {"[IAP]\nUpdateFW=1\nUpdate_Boot_Code=1\n", {note("UpdateFW", "IAP", "Update_FW")}},
      {"[IAP]\nMASTER_ADR=0x20\nSlave_1_Addr=0x22\n",
       {note("MASTER_ADR", "IAP", "MASTER_ADDR"), note("Slave_1_Addr", "IAP", "SLAVE1_ADDR")}},
      {"[IAP]\nFW_PATH=fw.bin\n", {note("FW_PATH", "IAP", "FW_FILE_PATH")}},
      {"[Station]\nLastPageMustConfirmed=1\n",
       {note("LastPageMustConfirmed", "Station", "LastPageMustConfirm")}},
      {"[Other]\nAnything=1\n", {}},  // other sections are not the program's
      // Written twice: the first is read, and the note says so.
      {"[IAP]\nUpdate_FW=1\nupdate_fw=0\n",
       {"Update_FW is written more than once in [IAP]: the first one is read, the others are "
        "not"}},
      {"[IAP]\nUpdate_FW=1\n[Station]\nLoop=0\n[iap]\nUpdate_FW=0\n[Station]\nLoop=1\n",
       {"[IAP] is written 2 times: only the first is read, the others are not",
        "[Station] is written 2 times: only the first is read, the others are not"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Load(row.text).notes, row.notes);
  }
}

// What the reader delivers is cut to 511 characters; the reading tells how long the value
// was, so that the check can refuse it.
TEST_F(SettingsTest, ReadingsTellTheLengthAsWritten) {
  const std::string longPath(600, 'p');
  const LoadedSettings settings = Load("[IAP]\nFW_FILE_PATH=\"" + longPath +
                                       "\"\nBC_FILE_PATH=  short  \n[Station]\n"
                                       "LastPageMustConfirm=" +
                                       std::string(511, '0') + "1\n");
  EXPECT_EQ(settings.readings[11].text.size(), 511u);
  EXPECT_EQ(settings.readings[11].length, 600u);  // the quotes are not the value's
  EXPECT_EQ(settings.readings[10].length, 5u);
  EXPECT_EQ(settings.readings[0].length, 1u);  // a default's own
  EXPECT_EQ(settings.stationReadings[0].length, 512u);
  EXPECT_FALSE(settings.station.lastPageMustConfirm);  // what was delivered: 511 zeros
}

// What the check before a run needs to know of the file itself.
TEST_F(SettingsTest, TellsWhyTheFileWasNotRead) {
  const LoadedSettings missing = Load(std::nullopt);
  EXPECT_EQ(missing.fileState, RegularFile::State::kMissing);
  EXPECT_FALSE(missing.sectionFound);

  const LoadedSettings noSection = Load("WIN8_BRIDGE=0\n[Other]\nUpdate_FW=1\n");
  EXPECT_EQ(noSection.fileState, RegularFile::State::kRead);
  EXPECT_FALSE(noSection.sectionFound);
  EXPECT_TRUE(Load("[iap]\n").sectionFound);

  CIIapParam param;
  const LoadedSettings folder = LoadSettings(folder_, param);
  EXPECT_EQ(folder.fileState, RegularFile::State::kNotRegular);
  EXPECT_EQ(folder.fileProblem, "a directory");
  EXPECT_FALSE(folder.fileRead);
}

// The values come from the bytes that were read (and checked); the file is not read again,
// so one changed since then changes nothing.
TEST_F(SettingsTest, TheValuesAreThoseOfTheBytesRead) {
  const std::filesystem::path file = folder_ / "IAP.ini";
  std::ofstream(file, std::ios::binary) << "[IAP]\nUpdate_FW=0\nVDD=5\n";
  const SettingsSource source = SettingsSource::FromFile(file, "[IAP]\nUpdate_FW=1\nVDD=3\n");
  const std::optional<SettingText> firmware = source.Find("IAP", "Update_FW");
  ASSERT_TRUE(firmware.has_value());
  EXPECT_EQ(firmware->text, "1");
  EXPECT_EQ(source.Find("IAP", "VDD")->text, "3");
  EXPECT_EQ(source.KeyNames("IAP"), (std::vector<std::string>{"Update_FW", "VDD"}));
}

}  // namespace
}  // namespace burnbox

namespace burnbox {
namespace {

// The station's own settings file: a default one that is not there is none (the host's name,
// nothing else); one that is there gives its keys, in any case and with CRLF, and notes a key
// that is not one of its own.
TEST_F(SettingsTest, TheStationFileAbsentOrPresent) {
  const StationFile absent = LoadStationFile(folder_ / "station.ini", false);
  EXPECT_FALSE(absent.found);
  EXPECT_TRUE(absent.problem.empty()) << absent.problem;
  EXPECT_EQ(absent.name, HostName());
  EXPECT_TRUE(absent.operatorName.empty());
  EXPECT_FALSE(absent.allowReprogram);
  EXPECT_FALSE(absent.loop.has_value());

  std::ofstream(folder_ / "station.ini", std::ios::binary)
      << "[station]\r\nname = Line 4\r\nOPERATOR = Jana\r\nUnitIdPattern = [A-Z]+\r\n"
         "AllowReprogram = 1\r\nLoop = 0\r\nColour = red\r\n";
  const StationFile present = LoadStationFile(folder_ / "station.ini", true);
  EXPECT_TRUE(present.found);
  EXPECT_TRUE(present.problem.empty()) << present.problem;
  EXPECT_EQ(present.name, "Line 4");
  EXPECT_EQ(present.operatorName, "Jana");
  EXPECT_EQ(present.unitIdPattern, "[A-Z]+");
  EXPECT_TRUE(present.allowReprogram);
  EXPECT_EQ(present.loop, false);
  EXPECT_FALSE(present.lastPageMustConfirm.has_value());
  ASSERT_EQ(present.notes.size(), 1u);
  EXPECT_NE(present.notes[0].find("Colour"), std::string::npos);
  EXPECT_FALSE(UnitLabelProblem("ABC", present).has_value());
  EXPECT_TRUE(UnitLabelProblem("AB1", present).has_value());
  EXPECT_TRUE(UnitLabelProblem("AB\xff", StationFile{}).has_value());  // not UTF-8
}

// Release keys: only station files name them; the system's file's keys always apply, and a
// --station file adds its own to them but never drops one (relative key files are taken from
// their station file's folder).
TEST_F(SettingsTest, AStationFileAddsReleaseKeysButNeverDropsTheSystemOnes) {
  std::filesystem::create_directories(folder_ / "etc");
  std::ofstream(folder_ / "etc" / "station.ini") << "[Station]\nReleaseKey = line.pem ; old.pem\n";
  std::ofstream(folder_ / "mine.ini") << "[Station]\nName = Bench\n";
  std::ofstream(folder_ / "more.ini")
      << "[Station]\nReleaseKey = " << (folder_ / "new.pem").string() << "\n";
  const auto keys = [](const StationFile& file) { return file.releaseKeyFiles; };
  const std::string line = (folder_ / "etc" / "line.pem").string();
  const std::string old = (folder_ / "etc" / "old.pem").string();
  EXPECT_EQ(keys(StationFileFor(folder_ / "etc" / "station.ini", std::nullopt)),
            (std::vector<std::string>{line, old}));
  const StationFile mine = StationFileFor(folder_ / "etc" / "station.ini", folder_ / "mine.ini");
  EXPECT_EQ(mine.name, "Bench");
  EXPECT_EQ(keys(mine), (std::vector<std::string>{line, old}));
  EXPECT_EQ(keys(StationFileFor(folder_ / "etc" / "station.ini", folder_ / "more.ini")),
            (std::vector<std::string>{line, old, (folder_ / "new.pem").string()}));
  EXPECT_TRUE(keys(StationFileFor(folder_ / "none.ini", folder_ / "mine.ini")).empty());
}

}  // namespace
}  // namespace burnbox
