// burnbox-cli as a production script runs it: the built program on the simulator (chosen
// with --simulate, which starts the program again with FLASHLINK_SIMULATE), on the real
// clock. Few pages, so each run takes a second or two.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/firmware_generator.h"

namespace {

namespace fs = std::filesystem;

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The three I2C chips behind the bridge board, as in sim/scenarios/bridge_i2c.ini.
std::string BridgeScenario(const std::string& extra = "") {
  return "[scenario]\ndevice = bridge\n[bridge]\nbus = i2c\n[master]\naddress = 0x20\n"
         "[slave1]\naddress = 0x22\n[slave2]\naddress = 0x24\n" +
         extra;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("burnbox-cli-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    firmware_ = flashlink::sim::GenerateFirmware(2, 0, 5);
    ASSERT_TRUE(flashlink::sim::WriteFile((folder_ / "fw.bin").string(), firmware_));
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A settings file as written on the other platform: CRLF, and the firmware's path with
  // backslashes.
  fs::path WriteSettings() {
    std::string windowsPath = (folder_ / "fw.bin").string();
    std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
    const fs::path file = folder_ / "IAP.ini";
    std::ofstream(file, std::ios::binary)
        << "[IAP]\r\nWIN8_BRIDGE=0\r\nNEW_IAP=0\r\nINTERFACE=2\r\nMASTER_ADDR=0x20\r\n"
           "SLAVE1_ADDR=0x22\r\nSLAVE2_ADDR=0x24\r\nFW_FILE_PATH="
        << windowsPath << "\r\nUpdate_FW=1\r\n";
    return file;
  }

  fs::path WriteScenario(const std::string& text) {
    const fs::path file = folder_ / "scenario.ini";
    std::ofstream(file) << text;
    return file;
  }

  CliRun Run(const std::string& arguments) {
    const fs::path out = folder_ / "out.txt";
    const fs::path err = folder_ / "err.txt";
    const std::string command = "FLASHLINK_SIM_DUMP='" + (folder_ / "dump").string() +
                                "' FLASHLINK_SIM_TRANSCRIPT='" + (folder_ / "transcript").string() +
                                "' '" BURNBOX_CLI "' " + arguments + " >'" + out.string() +
                                "' 2>'" + err.string() + "' </dev/null";
    const int raw = std::system(command.c_str());
    CliRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
  }

  fs::path folder_;
  std::vector<std::uint8_t> firmware_;
};

TEST_F(CliTest, UpdatesTheChipsReportsJsonLinesAndAppendsTheRecord) {
  const fs::path settings = WriteSettings();
  const fs::path scenario = WriteScenario(BridgeScenario());
  const fs::path record = folder_ / "record.jsonl";
  std::ofstream(record) << "{\"earlier\":true}\n";

  const CliRun run = Run("--settings '" + settings.string() + "' --simulate '" + scenario.string() +
                         "' --json --record '" + record.string() + "'");
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  const std::string expected(firmware_.begin(), firmware_.end());
  for (const char* chip : {"master", "slave1", "slave2"}) {
    EXPECT_EQ(ReadFile(folder_ / "dump" / (std::string(chip) + ".bin")), expected) << chip;
  }

  std::vector<nlohmann::json> events;
  for (const std::string& line : Lines(run.out)) {
    events.push_back(nlohmann::json::parse(line));  // throws, and fails, on a broken line
  }
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().at("event"), "start");
  EXPECT_EQ(events.front().at("total_pages"), 6);
  const nlohmann::json& result = events.back();
  EXPECT_EQ(result.at("event"), "result");
  EXPECT_EQ(result.at("result"), 1);
  EXPECT_EQ(result.at("success"), true);
  const auto progress = std::count_if(events.begin(), events.end(),
                                      [](const auto& e) { return e.at("event") == "progress"; });
  EXPECT_GE(progress, 6);

  const std::vector<std::string> records = Lines(ReadFile(record));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], "{\"earlier\":true}");
  const nlohmann::json entry = nlohmann::json::parse(records[1]);
  EXPECT_EQ(entry.at("result"), 1);
  EXPECT_EQ(entry.at("exit_status"), 0);
  EXPECT_EQ(entry.at("settings"), settings.string());
  ASSERT_EQ(entry.at("phases").size(), 1u);
  EXPECT_EQ(entry.at("phases").at(0).at("phase"), "firmware");
  EXPECT_EQ(entry.at("pages").at("expected"), 6);
  EXPECT_GE(entry.at("pages").at("programmed").get<int>(), 6);
  EXPECT_EQ(entry.at("retries").at("bad_page"), 0);
  EXPECT_GT(entry.at("duration_s").get<double>(), 0.0);
}

TEST_F(CliTest, NoDeviceExitsWithTwo) {
  // The settings ask for the bridge board; only a USB touch device is there.
  const CliRun run =
      Run("--settings '" + WriteSettings().string() + "' --simulate '" +
          WriteScenario("[scenario]\ndevice = usb\n[master]\naddress = 0x20\n").string() + "'");
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_NE(run.out.find("F/W Updating... FAILED(-2)"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("no device"), std::string::npos) << run.err;
}

TEST_F(CliTest, APageThatNeverProgramsExitsWith109) {
  const CliRun run =
      Run("--settings '" + WriteSettings().string() + "' --simulate '" +
          WriteScenario(
              BridgeScenario("[fault]\nkind = corrupt_page\nchip = master\npage = 0\ncount = 0\n"))
              .string() +
          "' --log '" + (folder_ / "log.txt").string() + "'");
  EXPECT_EQ(run.status, 109) << run.out << run.err;
  EXPECT_NE(run.out.find("F/W Updating... FAILED(-109) PAGE_FAILED"), std::string::npos) << run.out;
  const std::string log = ReadFile(folder_ / "log.txt");
  EXPECT_NE(log.find("[error] Programming Fail, exceed 5 times!"), std::string::npos) << log;
}

TEST_F(CliTest, SettingsProblemsStopBeforeAnyDevice) {
  const CliRun missing = Run("--settings '" + (folder_ / "none.ini").string() + "'");
  EXPECT_EQ(missing.status, 66);
  EXPECT_NE(missing.err.find("cannot be read"), std::string::npos) << missing.err;

  const CliRun dump = Run("--settings '" + WriteSettings().string() + "' --dump-settings");
  ASSERT_EQ(dump.status, 0) << dump.err;
  const nlohmann::json settings = nlohmann::json::parse(dump.out);
  EXPECT_EQ(settings.at("settings").size(), 15u);
  EXPECT_EQ(settings.at("settings").at("FW_FILE_PATH").at("value").at("firmwarePath"),
            (folder_ / "fw.bin").string());

  EXPECT_EQ(Run("--no-such-option").status, 64);
}

}  // namespace
