// burnbox-cli.exe as a Windows station runs it: in a folder of its own beside
// flashlink.dll, with the demo's settings in IAP\IAP.ini, on the demo's simulated bridge
// board (--simulate) or on the machine's own HID devices, none of them the vendor's.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sim/firmware_generator.h"

namespace {

namespace fs = std::filesystem;

struct CliRun {
  DWORD status = 0xFFFFFFFF;
  std::string out;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

std::string Backslashes(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

class CliWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    station_ = fs::temp_directory_path() /
               ("burnbox-station-" + std::to_string(::GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(station_);
    fs::create_directories(station_ / "IAP");
    fs::copy_file(BURNBOX_CLI, station_ / "burnbox-cli.exe");
    fs::copy_file(FLASHLINK_DLL, station_ / "flashlink.dll");
    fs::copy_file(fs::path(DEMO_DIR) / "IAP" / "IAP.ini", station_ / "IAP" / "IAP.ini");
    // The demo's files, a few pages each.
    bootCode_ = flashlink::sim::GenerateFirmware(1, 0, 11);
    firmware_ = flashlink::sim::GenerateFirmware(2, 0, 7);
    ASSERT_TRUE(
        flashlink::sim::WriteFile((station_ / "IAP" / "boot_code.bin").string(), bootCode_));
    ASSERT_TRUE(flashlink::sim::WriteFile((station_ / "IAP" / "firmware.bin").string(), firmware_));
  }
  void TearDown() override {
    ::SetEnvironmentVariableA("FLASHLINK_SIM_DUMP", nullptr);
    ::SetEnvironmentVariableA("FLASHLINK_SIM_CLOCK", nullptr);
    std::error_code error;
    fs::remove_all(station_, error);
  }

  // Runs the program from another folder, its output in a file.
  CliRun Run(const std::string& arguments) {
    const fs::path out = station_ / "out.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE file = ::CreateFileA(out.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = file;
    startup.hStdError = file;
    std::string command =
        "\"" + Backslashes((station_ / "burnbox-cli.exe").string()) + "\" " + arguments;
    PROCESS_INFORMATION process{};
    CliRun run;
    if (::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         fs::temp_directory_path().string().c_str(), &startup, &process)) {
      ::WaitForSingleObject(process.hProcess, 60000);
      ::GetExitCodeProcess(process.hProcess, &run.status);
      ::CloseHandle(process.hThread);
      ::CloseHandle(process.hProcess);
    } else {
      ADD_FAILURE() << "cannot start " << command << ": " << ::GetLastError();
    }
    ::CloseHandle(file);
    run.out = ReadFile(out);
    return run;
  }

  fs::path station_;
  std::vector<std::uint8_t> bootCode_;
  std::vector<std::uint8_t> firmware_;
};

TEST_F(CliWindowsTest, SimulateRunsTheDemoToTheEndWithTheFlashEqualToTheFiles) {
  const fs::path dump = station_ / "dump";
  ::SetEnvironmentVariableA("FLASHLINK_SIM_DUMP", dump.string().c_str());
  // The protocol's pauses on virtual time; the program's own two waits stay real.
  ::SetEnvironmentVariableA("FLASHLINK_SIM_CLOCK", "virtual");
  // With its drive: the program runs in another folder, on another drive perhaps.
  const fs::path scenario = fs::absolute(fs::path(DEMO_DIR) / "simulator.ini");
  const CliRun run = Run("--simulate \"" + Backslashes(scenario.string()) + "\"");
  ASSERT_EQ(run.status, 0u) << run.out;
  EXPECT_NE(run.out.find("Update done (result 1, 11/11 pages)"), std::string::npos) << run.out;
  // The boot code went first; the firmware is what the chips hold at the end.
  const std::string expected(firmware_.begin(), firmware_.end());
  for (const char* chip : {"master", "slave1", "slave2"}) {
    EXPECT_EQ(ReadFile(dump / (std::string(chip) + ".bin")), expected) << chip;
  }
}

TEST_F(CliWindowsTest, ExitsWithTwoWhenNoDeviceExists) {
  const CliRun run = Run("");
  EXPECT_EQ(run.status, 2u) << run.out;
  EXPECT_NE(run.out.find("NO_DEVICE"), std::string::npos) << run.out;
  // What a Windows user checks.
  EXPECT_NE(run.out.find("the Device Manager shows it"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("udev"), std::string::npos) << run.out;
}

// The production loop on Windows, on the simulator's timeline of boards plugged in and
// taken away: one record per unit, each naming its board.
TEST_F(CliWindowsTest, TheLoopProgramsEachBoardOnceWithARecordPerUnit) {
  std::ofstream(station_ / "IAP" / "IAP.ini", std::ios::binary)
      << "[IAP]\r\nWIN8_BRIDGE=0\r\nNEW_IAP=1\r\nINTERFACE=2\r\nMASTER_ADDR=0x20\r\n"
         "SLAVE1_ADDR=0x22\r\nSLAVE2_ADDR=0x24\r\nFW_FILE_PATH=.\\IAP\\firmware.bin\r\n"
         "Update_FW=1\r\n";
  const fs::path scenario = station_ / "boards.ini";
  std::ofstream(scenario, std::ios::binary)
      << ReadFile(fs::path(DEMO_DIR) / "simulator.ini")
      << "\n[plug1]\nserial = UNIT-1\nusb_port = 1-1.4\nplugged_ms = 1000\nunplugged_ms = 30000\n"
         "[plug2]\nserial = UNIT-2\nusb_port = 1-1.4\nplugged_ms = 40000\nunplugged_ms = 70000\n";
  ::SetEnvironmentVariableA("FLASHLINK_SIM_CLOCK", "virtual");
  const fs::path record = station_ / "record.jsonl";
  const CliRun run = Run("--simulate \"" + Backslashes(scenario.string()) + "\" --record \"" +
                         Backslashes(record.string()) + "\" --loop --idle-ms 100000");
  ASSERT_EQ(run.status, 0u) << run.out;
  const std::string lines = ReadFile(record);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
  EXPECT_NE(lines.find("\"unit\":1"), std::string::npos) << lines;
  EXPECT_NE(lines.find("\"serial\":\"UNIT-2\""), std::string::npos) << lines;
  // The firmware's path as Windows writes it (JSON doubles each backslash).
  EXPECT_NE(lines.find("\"path\":\".\\\\IAP\\\\firmware.bin\""), std::string::npos) << lines;
  EXPECT_NE(run.out.find("unit 2: PASS"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("loop ended (no unit for 100000 ms): 2 units, passed 2"),
            std::string::npos)
      << run.out;
}

// The listing reads the system's HID interfaces; Wine's (a virtual mouse and keyboard) are
// none of the vendor's.
TEST_F(CliWindowsTest, TheDeviceListingReadsTheSystemsInterfaces) {
  const CliRun run = Run("--list-devices");
  EXPECT_EQ(run.status, 0u) << run.out;
  EXPECT_NE(run.out.find("no HID interface of vendor 1209 is present"), std::string::npos)
      << run.out;
}

// A station in a folder named outside ASCII: the program, its settings, images, scenario,
// record and dumps are all named by the system's wide calls, whatever the ANSI code page.
struct FolderCase {
  const char* name;
  const wchar_t* folder;
};

const FolderCase kFolders[] = {
    {"German", L"Linie 3\\Pr\u00FCfplatz"},
    {"Czech", L"Zku\u0161ebna \u010D1"},
    {"Chinese", L"\u6E2C\u8A66"},
};

std::string Utf8(const std::wstring& text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                        nullptr, nullptr);
  return utf8;
}

void WriteBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

class CliFolderTest : public ::testing::TestWithParam<FolderCase> {
 protected:
  void SetUp() override {
    top_ = fs::temp_directory_path() /
           ("burnbox-folder-" + std::to_string(::GetCurrentProcessId()) + "-" + GetParam().name);
    station_ = top_ / GetParam().folder;
    fs::remove_all(top_);
    fs::create_directories(station_ / "IAP");
    fs::copy_file(BURNBOX_CLI, station_ / "burnbox-cli.exe");
    fs::copy_file(FLASHLINK_DLL, station_ / "flashlink.dll");
    fs::copy_file(fs::path(DEMO_DIR) / "simulator.ini", station_ / "simulator.ini");
    bootCode_ = flashlink::sim::GenerateFirmware(1, 0, 11);
    firmware_ = flashlink::sim::GenerateFirmware(2, 0, 7);
    ::SetEnvironmentVariableW(L"FLASHLINK_SIM_DUMP", (station_ / "dump").c_str());
    ::SetEnvironmentVariableA("FLASHLINK_SIM_CLOCK", "virtual");
  }
  void TearDown() override {
    ::SetEnvironmentVariableA("FLASHLINK_SIM_DUMP", nullptr);
    ::SetEnvironmentVariableA("FLASHLINK_SIM_CLOCK", nullptr);
    std::error_code error;
    fs::remove_all(top_, error);
  }

  // Runs the program from another folder on the scenario beside it, with its record there.
  CliRun Run() {
    const fs::path out = station_ / "out.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE file = ::CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = file;
    startup.hStdError = file;
    std::wstring command = L"\"" + (station_ / "burnbox-cli.exe").wstring() + L"\" --simulate \"" +
                           (station_ / "simulator.ini").wstring() + L"\" --record \"" +
                           (station_ / "record.jsonl").wstring() + L"\"";
    PROCESS_INFORMATION process{};
    CliRun run;
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         fs::temp_directory_path().c_str(), &startup, &process)) {
      ::WaitForSingleObject(process.hProcess, 60000);
      ::GetExitCodeProcess(process.hProcess, &run.status);
      ::CloseHandle(process.hThread);
      ::CloseHandle(process.hProcess);
    } else {
      ADD_FAILURE() << "cannot start the program: " << ::GetLastError();
    }
    ::CloseHandle(file);
    run.out = ReadFile(out);
    return run;
  }

  fs::path top_;
  fs::path station_;
  std::vector<std::uint8_t> bootCode_;
  std::vector<std::uint8_t> firmware_;
};

TEST_P(CliFolderTest, TheDemoRunsToAPass) {
  fs::copy_file(fs::path(DEMO_DIR) / "IAP" / "IAP.ini", station_ / "IAP" / "IAP.ini");
  WriteBytes(station_ / "IAP" / "boot_code.bin", bootCode_);
  WriteBytes(station_ / "IAP" / "firmware.bin", firmware_);
  const CliRun run = Run();
  ASSERT_EQ(run.status, 0u) << run.out;
  EXPECT_NE(run.out.find("Update done (result 1, 11/11 pages)"), std::string::npos) << run.out;
  EXPECT_EQ(ReadFile(station_ / "dump" / "master.bin"),
            std::string(firmware_.begin(), firmware_.end()));
  const std::string record = ReadFile(station_ / "record.jsonl");
  EXPECT_NE(record.find(Utf8(fs::path(GetParam().folder).filename().wstring())), std::string::npos)
      << record;
}

// UTF-8 without a byte-order mark naming the firmware: the file is found and the record
// names it as written.
TEST_P(CliFolderTest, AUtf8SettingsFileNamesItsFirmwareExactly) {
  std::ofstream(station_ / "IAP" / "IAP.ini", std::ios::binary)
      << "[IAP]\r\nWIN8_BRIDGE=0\r\nNEW_IAP=1\r\nINTERFACE=2\r\nMASTER_ADDR=0x20\r\n"
         "SLAVE1_ADDR=0x22\r\nSLAVE2_ADDR=0x24\r\n"
         "FW_FILE_PATH=.\\IAP\\Firmware_Pr\xC3\xBC"
         "fung.bin\r\nUpdate_FW=1\r\n";
  WriteBytes(station_ / "IAP" / L"Firmware_Pr\u00FCfung.bin", firmware_);
  const CliRun run = Run();
  ASSERT_EQ(run.status, 0u) << run.out;
  const std::string record = ReadFile(station_ / "record.jsonl");
  // The record is JSON: the path's backslashes are doubled there.
  EXPECT_NE(record.find("\".\\\\IAP\\\\Firmware_Pr\xC3\xBC"
                        "fung.bin\""),
            std::string::npos)
      << record;
  EXPECT_EQ(record.find("\xEF\xBF\xBD"), std::string::npos) << record;
}

INSTANTIATE_TEST_SUITE_P(Folders, CliFolderTest, ::testing::ValuesIn(kFolders),
                         [](const auto& each) { return std::string(each.param.name); });

}  // namespace

namespace {

// The help's words are Windows': the Device Manager's names for a device, the console's keys.
TEST_F(CliWindowsTest, TheHelpAndTheVersionAreWindows) {
  const CliRun version = Run("--version");
  EXPECT_EQ(version.status, 0u) << version.out;
  // Standard output is a text stream: its line ends are CR LF.
  EXPECT_EQ(version.out.rfind("burnbox-cli 1.1\r\nFlashlink library 1.42\r\n", 0), 0u)
      << version.out;
  const CliRun help = Run("--help");
  EXPECT_EQ(help.status, 0u) << help.out;
  for (const char* word : {"Device Manager", "Port_#0004.Hub_#0001", "Ctrl+Break", "closed console",
                           "IAP\\IAP.ini", "demo\\simulator.ini"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word << "\n" << help.out;
  }
  for (const char* word : {"hidraw", "SIGHUP", "SIGTERM", "sim/README.md", "1-1.4", "udev"}) {
    EXPECT_EQ(help.out.find(word), std::string::npos) << word << "\n" << help.out;
  }
}

// A binary's fixed version numbers, major and minor; none without a version resource.
std::optional<std::pair<int, int>> VersionOf(const fs::path& binary) {
  const std::wstring name = binary.wstring();
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(name.c_str(), &ignored);
  if (size == 0) {
    return std::nullopt;
  }
  std::vector<char> data(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!::GetFileVersionInfoW(name.c_str(), 0, size, data.data()) ||
      !::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
      length < sizeof *fixed) {
    return std::nullopt;
  }
  return std::pair{static_cast<int>(HIWORD(fixed->dwFileVersionMS)),
                   static_cast<int>(LOWORD(fixed->dwFileVersionMS))};
}

// A program's application manifest as text; empty without one.
std::string ManifestOf(const fs::path& program) {
  const HMODULE module =
      ::LoadLibraryExW(program.wstring().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) {
    return {};
  }
  std::string text;
  if (const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    if (const HGLOBAL loaded = ::LoadResource(module, found)) {
      text.assign(static_cast<const char*>(::LockResource(loaded)),
                  ::SizeofResource(module, found));
    }
  }
  ::FreeLibrary(module);
  return text;
}

TEST(WindowsBinaries, EachCarriesItsVersionAndEachProgramItsManifest) {
  EXPECT_EQ(VersionOf(FLASHLINK_DLL), (std::pair{1, 42}));
  for (const char* program : {BURNBOX_CLI, BURNBOX_EXE}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(VersionOf(program), (std::pair{1, 1}));
    const std::string manifest = ManifestOf(program);
    for (const char* part :
         {"Microsoft.Windows.Common-Controls", "version=\"6.0.0.0\"",
          "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true<",
          "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<"}) {
      EXPECT_NE(manifest.find(part), std::string::npos) << part << "\n" << manifest;
    }
  }
}

}  // namespace
