// What burnbox-cli says when the device or the simulator cannot be had, and that a simulated
// run never passes for a programmed board: the built program on the simulator, on the
// virtual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/cli_fixture.h"

namespace {

using namespace cli_test;
namespace fs = std::filesystem;

TEST_F(CliTest, ADeviceOrSimulatorThatCannotBeHadSaysWhy) {
  struct Row {
    const char* name;
    std::string scenario;
    std::string arguments;
    int status;
    std::string said;  // in the output or the error output
    nlohmann::json recordResult;
  };
  const Row rows[] = {
      {"HeldByAnotherProgram",
       "[scenario]\ndevice = bridge\nheld_elsewhere = yes\n[master]\naddress = 0x20\n", "", 75,
       "Last error: Device /sim/bridge is in use by another program", "busy"},
      {"AScenarioWithAKeyItDoesNotKnow", "[scenario]\ndevice = bridge\nheld = yes\n", "", 78,
       "setup error: Simulated device from scenario", "setup"},
      {"AScenarioWithoutADevice", "[scenario]\n", "", 78, "[scenario] device: missing", "setup"},
      {"ADeviceNodeThatIsNoHidInterface", BridgeScenario(), "--device /dev/null", 2,
       "Last error: No device at device node /dev/null (the program's device selector)", -2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path settings = WriteSettings();
    const fs::path scenario = WriteScenario(row.scenario);
    const fs::path record = folder_ / "record.jsonl";
    fs::remove(record);
    const CliRun run =
        Run("--settings '" + settings.string() + "' --simulate '" + scenario.string() +
                "' --record '" + record.string() + "' " + row.arguments,
            "FLASHLINK_SIM_CLOCK=virtual ");
    EXPECT_EQ(run.status, row.status) << run.out << run.err;
    const std::string said = run.out + run.err;
    EXPECT_NE(said.find(row.said), std::string::npos) << said;
    // Cable advice only where no device was there: never for a busy one or a broken setup.
    EXPECT_EQ(said.find("cable") != std::string::npos, row.status == 2) << said;
    const std::vector<std::string> lines = Lines(ReadFile(record));
    ASSERT_EQ(lines.size(), 1u);
    const nlohmann::json entry = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(entry.at("result"), row.recordResult);
    EXPECT_EQ(entry.at("exit_status"), row.status);
    EXPECT_FALSE(entry.at("success").get<bool>());
  }
}

// A simulated success must never pass for a programmed board: the first and the closing line
// say that the run was simulated.
TEST_F(CliTest, ASimulatedRunSaysSoInItsFirstAndClosingLines) {
  const fs::path settings = WriteSettings();
  const fs::path scenario = WriteScenario(BridgeScenario());
  const CliRun run =
      Run("--settings '" + settings.string() + "' --simulate '" + scenario.string() + "'",
          "FLASHLINK_SIM_CLOCK=virtual ");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_GE(lines.size(), 2u);
  const std::string simulated =
      "SIMULATED: simulator scenario " + scenario.string() + "; no real device is programmed";
  EXPECT_NE(lines.front().find(simulated), std::string::npos) << lines.front();
  EXPECT_NE(lines.back().find("Update done"), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find(simulated), std::string::npos) << lines.back();
}

// A record that is one of the station's own files, or the log, is refused (73) before anything
// runs, and the file is left as it was: no line of JSON lands in the firmware or the settings.
TEST_F(CliTest, ARecordThatIsAStationFileIsRefusedBeforeAnythingRuns) {
  const fs::path settings = WriteSettings();
  const fs::path scenario = WriteScenario(BridgeScenario());
  const std::string base =
      "--settings '" + settings.string() + "' --simulate '" + scenario.string() + "' --record '";
  struct Row {
    fs::path record;
    std::string more;
    const char* said;
  };
  const Row rows[] = {
      {settings, "", "is the same file as the settings file"},
      {folder_ / "fw.bin", "", "is the same file as the firmware file"},
      {scenario, " --loop --idle-ms 1000", "is the same file as the simulator's scenario"},
      {folder_ / "log.txt", " --log '" + (folder_ / "log.txt").string() + "'",
       "is the same file as the log file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.said);
    const std::string before = ReadFile(row.record);
    const CliRun run =
        Run(base + row.record.string() + "'" + row.more, "FLASHLINK_SIM_CLOCK=virtual ");
    EXPECT_EQ(run.status, 73) << run.err;
    EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(row.record), before);
    EXPECT_EQ(ReadFile(folder_ / "transcript").find(" out "), std::string::npos)
        << "a report was sent";
  }
}

}  // namespace
