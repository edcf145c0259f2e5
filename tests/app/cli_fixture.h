// The built burnbox-cli as a production script runs it, on the simulator: a folder of its
// own per test with a settings file written as on the other platform, a scenario, and the
// program started with its output caught.
#pragma once

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/firmware_generator.h"

namespace cli_test {

namespace fs = std::filesystem;

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The three I2C chips behind the bridge board, as in sim/scenarios/bridge_i2c.ini.
inline std::string BridgeScenario(const std::string& extra = "") {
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
  // backslashes. `lines` replaces the phase keys.
  fs::path WriteSettings(const std::string& lines = "") {
    std::string windowsPath = (folder_ / "fw.bin").string();
    std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
    const fs::path file = folder_ / "IAP.ini";
    std::ofstream(file, std::ios::binary)
        << "[IAP]\r\nWIN8_BRIDGE=0\r\nNEW_IAP=0\r\nINTERFACE=2\r\nMASTER_ADDR=0x20\r\n"
           "SLAVE1_ADDR=0x22\r\nSLAVE2_ADDR=0x24\r\n"
        << (lines.empty() ? "FW_FILE_PATH=" + windowsPath + "\r\nUpdate_FW=1\r\n" : lines);
    return file;
  }

  fs::path WriteScenario(const std::string& text) {
    const fs::path file = folder_ / "scenario.ini";
    std::ofstream(file) << text;
    return file;
  }

  // `environment`: more variables for the program ("NAME=value ").
  CliRun Run(const std::string& arguments, const std::string& environment = "") {
    const fs::path out = folder_ / "out.txt";
    const fs::path err = folder_ / "err.txt";
    const std::string command = environment + "FLASHLINK_SIM_DUMP='" + (folder_ / "dump").string() +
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

}  // namespace cli_test
