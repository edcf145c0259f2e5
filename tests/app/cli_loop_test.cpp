// burnbox-cli --loop on the simulator's timeline of boards plugged in and taken away, on the
// virtual clock: each sequence of units gives exactly one record per unit, with its result,
// and never programs a board twice nor passes one that was taken away or failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/firmware_generator.h"
#include "tests/app/cli_fixture.h"
#include "tests/support/plug_timeline.h"

namespace {

using namespace cli_test;
namespace fs = std::filesystem;

using flashlink::testing::Timeline;

const std::string kUsb =
    "[scenario]\ndevice = usb\n[usb]\nproduct_id = 0x0C10\n[master]\naddress = 0x20\n"
    "[slave1]\naddress = 0x22\n[slave2]\naddress = 0x24\n";

class CliLoopTest : public CliTest {
 protected:
  // burnbox-cli with `input` on its standard input, on the virtual clock.
  CliRun RunWithInput(const std::string& arguments, const std::string& input) {
    const fs::path in = folder_ / "in.txt";
    std::ofstream(in, std::ios::binary) << input;
    const fs::path out = folder_ / "out.txt";
    const fs::path err = folder_ / "err.txt";
    const std::string command = "FLASHLINK_SIM_CLOCK=virtual FLASHLINK_SIM_DUMP='" +
                                (folder_ / "dump").string() + "' '" BURNBOX_CLI "' " + arguments +
                                " >'" + out.string() + "' 2>'" + err.string() + "' <'" +
                                in.string() + "'";
    const int raw = std::system(command.c_str());
    CliRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
  }

  // Settings of a USB touch device (product 0x0C10), with the worker's waits at 0.
  fs::path WriteUsbSettings() {
    const fs::path file = folder_ / "usb.ini";
    std::ofstream(file, std::ios::binary)
        << "[IAP]\r\nWIN8_BRIDGE=1\r\nNEW_IAP=0\r\nINTERFACE=1\r\nPID=0x0C10\r\n"
           "MASTER_ADDR=0x20\r\nSLAVE1_ADDR=0x22\r\nSLAVE2_ADDR=0x24\r\nFW_FILE_PATH="
        << (folder_ / "fw.bin").string()
        << "\r\nUpdate_FW=1\r\nUpdate_BC_Time=0\r\nREK_DELAY_TIME=0\r\n";
    return file;
  }
};

TEST_F(CliLoopTest, OneRecordPerUnitWithItsResult) {
  struct Row {
    const char* name;
    std::string scenario;
    bool usb;
    std::string arguments;  // besides --loop's settings, scenario and record
    std::string input;      // the console's input (--loop=key)
    // Each record's serial number (empty: none known) and result name, in order.
    std::vector<std::pair<std::string, std::string>> units;
    std::string ending;  // in the summary line
  };
  // A run on the virtual clock takes about 2400 ms from its board's arrival. The second of the
  // three good boards comes into the port at the very ms the first leaves it.
  const std::string noisyPages =
      "[fault]\nkind = corrupt_page\nchip = master\npage = 0\ncount = 0\n";
  const Row rows[] = {
      {"ThreeGoodBoards",
       BridgeScenario(Timeline(
           {{"UNIT-1", 1000, 30000}, {"UNIT-2", 30000, 70000}, {"UNIT-3", 80000, 110000}})),
       false,
       "--loop --idle-ms 100000",
       "",
       {{"UNIT-1", "OK"}, {"UNIT-2", "OK"}, {"UNIT-3", "OK"}},
       "no unit for 100000 ms"},
      {"StopsAfterTheUnitsAskedFor",
       BridgeScenario(Timeline(
           {{"UNIT-1", 1000, 30000}, {"UNIT-2", 40000, 70000}, {"UNIT-3", 80000, 110000}})),
       false,
       "--loop --units 2",
       "",
       {{"UNIT-1", "OK"}, {"UNIT-2", "OK"}},
       "2 units, as asked"},
      {"BoardRemovedMidUnit",
       BridgeScenario(Timeline({{"UNIT-1", 1000, 2000}, {"UNIT-2", 10000, 40000}})),
       false,
       "--loop --idle-ms 100000",
       "",
       {{"UNIT-1", "SELECT_WRITE"}, {"UNIT-2", "OK"}},
       "no unit for 100000 ms"},
      {"BoardThatFails",
       BridgeScenario(noisyPages + Timeline({{"UNIT-1", 1000, 30000}})),
       false,
       "--loop --idle-ms 100000",
       "",
       {{"UNIT-1", "PAGE_FAILED"}},
       "no unit for 100000 ms"},
      {"BoardLeftPluggedAfterItsUnit",
       BridgeScenario(Timeline({{"UNIT-1", 1000, -1}})),
       false,
       "--loop --idle-ms 100000",
       "",
       {{"UNIT-1", "OK"}},
       "no unit for 100000 ms"},
      {"BoardPluggedBeforeTheLoop",
       BridgeScenario(Timeline({{"UNIT-1", 0, 30000}, {"UNIT-2", 40000, 70000}})),
       false,
       "--loop --idle-ms 100000",
       "",
       {{"UNIT-1", "OK"}, {"UNIT-2", "OK"}},
       "no unit for 100000 ms"},
      {"UsbTouchDevicesThroughTheirModeSwitch",
       kUsb + Timeline({{"TOUCH-1", 1000, 30000}, {"TOUCH-2", 40000, -1}}),
       true,
       "--loop --idle-ms 100000",
       "",
       {{"TOUCH-1", "OK"}, {"TOUCH-2", "OK"}},
       "no unit for 100000 ms"},
      {"CtrlCLetsTheUnitFinishAndEndsTheLoop",
       BridgeScenario("[fault]\nkind = signal\nsignal = int\npages = 3\n" +
                      Timeline({{"UNIT-1", 1000, 30000}, {"UNIT-2", 40000, 70000}})),
       false,
       "--loop --idle-ms 100000",
       "",
       {{"UNIT-1", "OK"}},
       "stopped by the operator"},
      {"KeyTriggerWithABridgeThatStays",
       BridgeScenario(),
       false,
       "--loop=key",
       "\n\n\n",
       {{"", "OK"}, {"", "OK"}, {"", "OK"}},
       "the console's input ended"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path settings = row.usb ? WriteUsbSettings() : WriteSettings();
    const fs::path record = folder_ / (std::string(row.name) + ".jsonl");
    const CliRun run = RunWithInput("--settings '" + settings.string() + "' --simulate '" +
                                        WriteScenario(row.scenario).string() + "' --record '" +
                                        record.string() + "' " + row.arguments,
                                    row.input);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<std::string> lines = Lines(ReadFile(record));
    ASSERT_EQ(lines.size(), row.units.size()) << run.out << run.err;
    int passed = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const nlohmann::json entry = nlohmann::json::parse(lines[i]);
      const auto& [serial, result] = row.units[i];
      EXPECT_EQ(entry.at("unit"), i + 1) << lines[i];
      EXPECT_EQ(entry.at("result_name"), result) << lines[i];
      EXPECT_EQ(entry.at("success"), result == "OK") << lines[i];
      // A touch device on USB is the unit, named by its serial number; a bridge board's serial
      // number is the fixture's and names no unit.
      if (row.usb) {
        EXPECT_EQ(entry.at("unit_id"), serial) << lines[i];
      } else {
        EXPECT_TRUE(entry.at("unit_id").is_null()) << lines[i];
      }
      if (serial.empty()) {
        EXPECT_TRUE(entry.at("device").at("serial").is_null()) << lines[i];
      } else {
        EXPECT_EQ(entry.at("device").at("serial"), serial) << lines[i];
        EXPECT_EQ(entry.at("device").at("port"), "1-1.4") << lines[i];
      }
      EXPECT_FALSE(entry.at("device").at("node").is_null()) << lines[i];
      // Everything a single run's record has.
      EXPECT_EQ(entry.at("images").at(0).at("sha256").get<std::string>().size(), 64u);
      EXPECT_EQ(entry.at("settings"), settings.string());
      passed += result == "OK" ? 1 : 0;
      const std::string unitLine =
          "unit " + std::to_string(i + 1) + ": " + (result == "OK" ? std::string("PASS") : "FAIL ");
      EXPECT_NE(run.out.find(unitLine), std::string::npos) << run.out;
    }
    const int failed = static_cast<int>(lines.size()) - passed;
    EXPECT_NE(run.out.find("loop ended (" + row.ending + "): " + std::to_string(lines.size()) +
                           " units, passed " + std::to_string(passed) + ", failed " +
                           std::to_string(failed)),
              std::string::npos)
        << run.out;
  }
}

TEST_F(CliLoopTest, JsonEventsPerUnitAndTheSummary) {
  const fs::path record = folder_ / "record.jsonl";
  const CliRun run = RunWithInput(
      "--settings '" + WriteSettings().string() + "' --simulate '" +
          WriteScenario(
              BridgeScenario(Timeline({{"UNIT-1", 1000, 30000}, {"UNIT-2", 40000, 70000}})))
              .string() +
          "' --json --loop --idle-ms 50000",
      "");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::vector<nlohmann::json> units;
  nlohmann::json end;
  for (const std::string& line : Lines(run.out)) {
    const nlohmann::json event = nlohmann::json::parse(line);
    if (event.at("event") == "unit") {
      units.push_back(event);
    } else if (event.at("event") == "loop_end") {
      end = event;
    }
  }
  ASSERT_EQ(units.size(), 2u) << run.out;
  EXPECT_EQ(units[1].at("device").at("serial"), "UNIT-2");
  EXPECT_EQ(units[1].at("passed"), 2);
  EXPECT_EQ(units[1].at("yield_percent"), 100.0);
  EXPECT_GT(units[1].at("units_per_hour").get<double>(), 0.0);
  EXPECT_EQ(end.at("units"), 2);
  EXPECT_EQ(end.at("failed"), 0);
}

// A station that replaces its firmware file between two units: the next unit gets the new
// file, checked again before it; a file that no longer passes the check ends the loop with
// the reason, and no unit is run on it. The operator's Enter comes through a pipe, so that
// the file changes after the first unit's line.
TEST_F(CliLoopTest, AFileChangedBetweenUnitsIsCheckedAgain) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> replacement;
    int status;
    std::vector<std::string> results;  // the result of each record line, as JSON
  };
  const std::vector<std::uint8_t> newer = flashlink::sim::GenerateFirmware(3, 0, 9);
  const Row rows[] = {
      {"a new firmware", newer, 0, {"1", "1"}},
      {"a file without a whole page", {1, 2, 3}, 78, {"1", "\"setup\""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(flashlink::sim::WriteFile((folder_ / "fw.bin").string(), firmware_));
    const fs::path record = folder_ / "record.jsonl";
    fs::remove(record);
    const fs::path out = folder_ / "out.txt";
    fs::remove(out);  // the last row's lines are not this one's
    const std::string command = "FLASHLINK_SIM_CLOCK=virtual FLASHLINK_SIM_DUMP='" +
                                (folder_ / "dump").string() + "' '" + BURNBOX_CLI "' --settings '" +
                                WriteSettings().string() + "' --simulate '" +
                                WriteScenario(BridgeScenario()).string() + "' --record '" +
                                record.string() + "' --loop=key >'" + out.string() + "' 2>&1";
    std::FILE* operatorKeys = ::popen(command.c_str(), "w");
    ASSERT_NE(operatorKeys, nullptr);
    const auto said = [&](const std::string& text) {
      for (int i = 0; i < 2000; ++i) {
        if (ReadFile(out).find(text) != std::string::npos) {
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return false;
    };
    std::fputs("\n", operatorKeys);
    std::fflush(operatorKeys);
    EXPECT_TRUE(said("unit 1: PASS")) << ReadFile(out);
    // Replaced as a shared folder replaces it: a new file under the old name.
    ASSERT_TRUE(flashlink::sim::WriteFile((folder_ / "fw.new").string(), row.replacement));
    fs::rename(folder_ / "fw.new", folder_ / "fw.bin");
    std::fputs("\n", operatorKeys);
    std::fflush(operatorKeys);
    const int raw = ::pclose(operatorKeys);
    const std::string output = ReadFile(out);
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, row.status) << output;
    EXPECT_NE(output.find("changed since the check: checked again"), std::string::npos) << output;
    const std::vector<std::string> lines = Lines(ReadFile(record));
    ASSERT_EQ(lines.size(), row.results.size()) << output;
    std::vector<nlohmann::json> entries;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      entries.push_back(nlohmann::json::parse(lines[i]));
      EXPECT_EQ(entries[i].at("result").dump(), row.results[i]) << lines[i];
    }
    if (row.status == 0) {
      // The second unit names the new file's digest, and the chips hold the new firmware.
      EXPECT_NE(entries[0].at("images").at(0).at("sha256"),
                entries[1].at("images").at(0).at("sha256"));
      EXPECT_EQ(entries[1].at("images").at(0).at("pages"), 3);
      EXPECT_TRUE(ReadFile(folder_ / "dump" / "master.bin") ==
                  std::string(newer.begin(), newer.end()));
    } else {
      EXPECT_EQ(output.find("unit 2"), std::string::npos) << output;
    }
  }
}

// The station's figures after a loop of passes and failures: the units by result as the record
// has them, every unit in the histogram, the loop stopped, the station named as its file says
// (quotes and a backslash escaped), in a file that promtool takes. --metrics wins over the
// station file's MetricsFile=, which is taken from the station file's folder.
TEST_F(CliLoopTest, TheFiguresAgreeWithTheRecordAndPromtoolTakesThem) {
  if (std::string(PROMTOOL).empty()) {
    GTEST_SKIP() << "promtool is not installed (scripts/setup installs it)";
  }
  const fs::path stationFolder = folder_ / "station";
  fs::create_directories(stationFolder);
  const fs::path stationFile = stationFolder / "station.ini";
  std::ofstream(stationFile, std::ios::binary)
      << "[Station]\r\nName=bench \"7\" \\east\r\nMetricsFile=figures/own.prom\r\n";
  fs::create_directories(stationFolder / "figures");
  struct Row {
    const char* name;
    std::string metricsOption;  // empty: none given
    fs::path figures;           // where the figures are written
  };
  const Row rows[] = {
      {"TheOption", (folder_ / "asked.prom").string(), folder_ / "asked.prom"},
      {"TheStationFile", "", stationFolder / "figures" / "own.prom"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(stationFolder / "figures" / "own.prom");
    const fs::path record = folder_ / (std::string(row.name) + ".jsonl");
    const std::string scenario = BridgeScenario(
        Timeline({{"UNIT-1", 1000, 30000}, {"UNIT-2", 40000, 41000}, {"UNIT-3", 50000, 80000}}));
    const CliRun run = RunWithInput(
        "--settings '" + WriteSettings().string() + "' --simulate '" +
            WriteScenario(scenario).string() + "' --station '" + stationFile.string() +
            "' --record '" + record.string() + "' --loop --idle-ms 100000" +
            (row.metricsOption.empty() ? "" : " --metrics '" + row.metricsOption + "'"),
        "");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(fs::exists(stationFolder / "figures" / "own.prom"), row.metricsOption.empty());
    const std::string text = ReadFile(row.figures);
    std::map<std::string, int> byResult{{"pass", 0}};
    for (const std::string& line : Lines(ReadFile(record))) {
      const nlohmann::json entry = nlohmann::json::parse(line);
      byResult[entry.at("success") ? std::string("pass")
                                   : entry.at("result_name").get<std::string>()] += 1;
    }
    ASSERT_EQ(byResult.size(), 2u) << ReadFile(record);
    std::vector<std::string> expected = {
        "burnbox_unit_duration_seconds_count 3",
        "burnbox_unit_duration_seconds_bucket{le=\"+Inf\"} 3",
        "burnbox_state{state=\"stopped\"} 1",
        "burnbox_state{state=\"waiting\"} 0",
    };
    for (const auto& [result, count] : byResult) {
      expected.push_back("burnbox_units_total{result=\"" + result + "\"} " + std::to_string(count));
    }
    for (const std::string& line : expected) {
      EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
    }
    EXPECT_NE(text.find("burnbox_station_info{station=\"bench \\\"7\\\" \\\\east\","),
              std::string::npos)
        << text;
    EXPECT_EQ(std::system(("'" PROMTOOL "' check metrics <'" + row.figures.string() + "'").c_str()),
              0)
        << text;
  }
}

TEST_F(CliLoopTest, ASetupFaultStopsTheLoopBeforeAnyUnit) {
  const fs::path record = folder_ / "record.jsonl";
  const CliRun run =
      RunWithInput("--settings '" +
                       WriteSettings("FW_FILE_PATH=" + (folder_ / "missing.bin").string() +
                                     "\r\nUpdate_FW=1\r\n")
                           .string() +
                       "' --simulate '" +
                       WriteScenario(BridgeScenario(Timeline({{"UNIT-1", 1000, 30000}}))).string() +
                       "' --record '" + record.string() + "' --loop --idle-ms 100000",
                   "");
  EXPECT_EQ(run.status, 66) << run.out << run.err;
  const std::vector<std::string> lines = Lines(ReadFile(record));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(lines[0]).at("result"), "setup");
  EXPECT_EQ(run.out.find("unit 1"), std::string::npos) << run.out;
}

// A record that stops taking lines (the file size limit here, a full disk at a station) stops
// the loop at the unit whose line it refused, before the next: no unit is programmed that
// cannot be recorded. The limit is the program's alone; its output goes through a pipe.
TEST_F(CliLoopTest, ARecordThatCannotBeAppendedStopsTheLoopBeforeTheNextUnit) {
  const fs::path record = folder_ / "record.jsonl";
  const fs::path out = folder_ / "out.txt";
  const std::string command =
      "(ulimit -f 1 && env FLASHLINK_SIM_CLOCK=virtual '" BURNBOX_CLI "' --settings '" +
      WriteSettings().string() + "' --simulate '" +
      WriteScenario(
          BridgeScenario(
              Timeline({{"UNIT-1", 1000, 30000}, {"UNIT-2", 40000, 70000}, {"UNIT-3", 80000, -1}})))
          .string() +
      "' --record '" + record.string() +
      "' --loop --idle-ms 100000 </dev/null 2>&1; echo \"exit $?\") | cat >'" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string output = ReadFile(out);
  EXPECT_NE(output.find("exit 73"), std::string::npos) << output;
  const std::size_t recorded = Lines(ReadFile(record)).size();
  const std::vector<std::string> lines = Lines(output);
  const auto units = static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& line) { return line.starts_with("unit "); }));
  EXPECT_LT(recorded, 3u) << output;
  EXPECT_EQ(units, recorded + 1) << output;
  EXPECT_NE(output.find("cannot append the record"), std::string::npos) << output;
  EXPECT_NE(output.find("loop ended (a unit's record could not be written): " +
                        std::to_string(units) + " units"),
            std::string::npos)
      << output;
}

// --loop=scan: each scanned label starts its unit and names it in the record; a scan that is no
// label of the station's, or one that passed before, starts nothing and says why. The labels
// passed are kept beside the record, for the next loop of the station and after the record
// was rotated.
TEST_F(CliLoopTest, EachScanStartsAndNamesItsUnitOrIsRefused) {
  struct Row {
    const char* name;
    std::string station;  // [Station] of the station file
    std::string before;   // scans of an earlier loop on the record "earlier.jsonl"
    bool rotate;          // that record renamed away before this loop
    std::string input;
    std::vector<std::string> units;    // the labels programmed, in order
    std::vector<std::string> refused;  // texts of the refusals, in order
  };
  const std::string pattern = "UnitIdPattern = [A-Z]{2}[0-9]{4}\n";
  const std::string repeat = "has passed at this station before";
  const Row rows[] = {
      {"GoodScan", pattern, "", false, "AB0001\n", {"AB0001"}, {}},
      {"Misread", pattern, "", false, "AB00\nAB0002\n", {"AB0002"}, {"does not match"}},
      {"RepeatRefused", pattern, "", false, "AB0003\nAB0003\n", {"AB0003"}, {repeat}},
      {"RepeatAllowed",
       pattern + "AllowReprogram = 1\n",
       "",
       false,
       "AB0003\nAB0003\n",
       {"AB0003", "AB0003"},
       {}},
      {"RepeatAfterTheRecordWasRotated",
       pattern,
       "AB0004\n",
       true,
       "AB0004\nAB0005\n",
       {"AB0005"},
       {repeat}},
      {"RepeatFromAnotherLoopOfTheStation", pattern, "AB0004\n", false, "AB0004\n", {}, {repeat}},
      {"CrLfAndTabEndings",
       pattern,
       "",
       false,
       "AB0006\rAB0007\tAB0008\r\n",
       {"AB0006", "AB0007", "AB0008"},
       {}},
      {"Overlong",
       "",
       "",
       false,
       std::string(65, 'A') + "\nAB0009\n",
       {"AB0009"},
       {"more than the 64"}},
      {"ControlCharacter",
       "",
       "",
       false,
       "AB\x1b"
       "0010\nAB0010\n",
       {"AB0010"},
       {"control character"}},
      {"Escaped", "", "", false, "A\"B\\\xc3\xa4\n", {"A\"B\\\xc3\xa4"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = folder_ / row.name;
    fs::create_directories(folder);
    const fs::path station = folder / "station.ini";
    std::ofstream(station) << "[Station]\nName = Line 4\nOperator = Jana\n" << row.station;
    const std::string common = "--settings '" + WriteSettings().string() + "' --simulate '" +
                               WriteScenario(BridgeScenario()).string() + "' --station '" +
                               station.string() + "' --loop=scan --record '";
    if (!row.before.empty()) {
      const fs::path earlier = folder / "earlier.jsonl";
      ASSERT_EQ(RunWithInput(common + earlier.string() + "'", row.before).status, 0);
      if (row.rotate) {
        fs::rename(earlier, folder / "earlier.jsonl.1");
      }
    }
    const fs::path record = folder / (row.rotate ? "earlier.jsonl" : "record.jsonl");
    const CliRun run = RunWithInput(common + record.string() + "' --json", row.input);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<std::string> lines = Lines(ReadFile(record));
    ASSERT_EQ(lines.size(), row.units.size()) << run.out << run.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const nlohmann::json entry = nlohmann::json::parse(lines[i]);
      EXPECT_EQ(entry.at("unit_id"), row.units[i]) << lines[i];
      EXPECT_EQ(entry.at("success"), true) << lines[i];
      EXPECT_EQ(entry.at("station"), "Line 4") << lines[i];
      EXPECT_EQ(entry.at("operator"), "Jana") << lines[i];
    }
    std::vector<std::string> refused;
    for (const std::string& line : Lines(run.out)) {
      const nlohmann::json event = nlohmann::json::parse(line);
      if (event.at("event") == "scan") {
        EXPECT_EQ(event.at("accepted"), false) << line;
        refused.push_back(event.at("reason"));
      }
      if (event.at("event") == "start") {
        EXPECT_TRUE(event.at("unit_id").is_string()) << line;
      }
    }
    ASSERT_EQ(refused.size(), row.refused.size()) << run.out;
    for (std::size_t i = 0; i < refused.size(); ++i) {
      EXPECT_NE(refused[i].find(row.refused[i]), std::string::npos) << refused[i];
    }
  }
}

// A scanning loop keeps its passed labels beside its record: without one it does not start.
TEST_F(CliLoopTest, AScanningLoopWithoutARecordDoesNotStart) {
  const CliRun run = RunWithInput("--settings '" + WriteSettings().string() + "' --simulate '" +
                                      WriteScenario(BridgeScenario()).string() + "' --loop=scan",
                                  "AB0001\n");
  EXPECT_EQ(run.status, 64) << run.out << run.err;
  EXPECT_NE((run.out + run.err).find("give --record FILE"), std::string::npos)
      << run.out << run.err;
  EXPECT_EQ(ReadFile(folder_ / "dump" / "master.bin"), "");  // nothing programmed
}

}  // namespace
