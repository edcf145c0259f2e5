// Every record line says who programmed the unit, where and with what: its unit id, the
// station's name and operator (from the station's own settings file, or --operator), the
// program's and the library's versions and the SHA-256 of the settings bytes the check read; the
// JSON start event says the same. The station file that cannot be taken refuses the run, and
// where it and the settings' [Station] disagree, the rule is noted.
#include <openssl/evp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flashlink_version.h"
#include "tests/app/cli_digest.h"
#include "tests/app/cli_fixture.h"

namespace {

using namespace cli_test;

class CliTraceTest : public CliTest {
 protected:
  fs::path WriteStation(const std::string& text) {
    const fs::path file = folder_ / "station.ini";
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  // A single run of the settings `settings` with `arguments`; its record's one line.
  nlohmann::json RunOnce(const fs::path& settings, const std::string& arguments, int status,
                         CliRun* out = nullptr) {
    const fs::path record = folder_ / "record.jsonl";
    fs::remove(record);
    const CliRun run = Run("--settings '" + settings.string() + "' --simulate '" +
                               WriteScenario(BridgeScenario()).string() + "' --record '" +
                               record.string() + "' " + arguments,
                           "FLASHLINK_SIM_CLOCK=virtual ");
    EXPECT_EQ(run.status, status) << run.out << run.err;
    if (out != nullptr) {
      *out = run;
    }
    const std::vector<std::string> lines = Lines(ReadFile(record));
    EXPECT_EQ(lines.size(), 1u) << run.out << run.err;
    return lines.empty() ? nlohmann::json() : nlohmann::json::parse(lines[0]);
  }
};

TEST_F(CliTraceTest, EachLineNamesTheUnitTheStationTheVersionsAndTheSettingsDigest) {
  const fs::path settings = WriteSettings();
  const fs::path station =
      WriteStation("[Station]\r\nName = Line 4 \"east\"\r\nOperator = Jana\r\n");
  // A label as a scanner may hand it: quotes, a backslash, a character outside ASCII.
  const std::string label = "A\"B\\\xc3\xa4-7";
  CliRun run;
  const nlohmann::json line =
      RunOnce(settings, "--station '" + station.string() + "' --unit-id 'A\"B\\\xc3\xa4-7' --json",
              0, &run);
  EXPECT_EQ(line.at("unit_id"), label);
  EXPECT_EQ(line.at("station"), "Line 4 \"east\"");
  EXPECT_EQ(line.at("operator"), "Jana");
  EXPECT_EQ(line.at("burnbox_version"), BURNBOX_VERSION);
  EXPECT_EQ(line.at("flashlink_version"), FLASHLINK_VERSION);
  EXPECT_EQ(line.at("settings_sha256"), Sha256Of(ReadFile(settings)));
  EXPECT_EQ(line.at("success"), true);
  // The start event says the same.
  const nlohmann::json start = nlohmann::json::parse(Lines(run.out).at(0));
  ASSERT_EQ(start.at("event"), "start");
  for (const char* key : {"unit_id", "station", "operator", "burnbox_version", "flashlink_version",
                          "settings_sha256"}) {
    EXPECT_EQ(start.at(key), line.at(key)) << key;
  }

  // --operator names the operator in place of the file's; a station file without a name is the
  // host's; no unit id is null.
  std::ofstream(station, std::ios::binary) << "[Station]\r\nOperator = Jana\r\n";
  const nlohmann::json other =
      RunOnce(settings, "--station '" + station.string() + "' --operator 'Ola N.'", 0);
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(other.at("station"), host);
  EXPECT_EQ(other.at("operator"), "Ola N.");
  EXPECT_TRUE(other.at("unit_id").is_null());
}

// A station file or a unit id that cannot be taken refuses the run before any device, with a
// setup line that says why.
TEST_F(CliTraceTest, AStationFileOrUnitIdThatCannotBeTakenRefusesTheRun) {
  struct Row {
    const char* name;
    std::string station;  // empty: --station names a file that is not there
    std::string arguments;
    int status;
    std::string reason;
  };
  const Row rows[] = {
      {"MissingNamedFile", "", "", 66, "it is not there"},
      {"UnclearSwitch", "[Station]\nAllowReprogram = 2\n", "", 78, "neither 0 (off) nor 1 (on)"},
      {"BrokenPattern", "[Station]\nUnitIdPattern = ([A-Z\n", "", 78,
       "is no extended regular expression"},
      {"LabelAgainstThePattern", "[Station]\nUnitIdPattern = [A-Z]{2}[0-9]{4}\n", "--unit-id ab12",
       64, "does not match the station's UnitIdPattern"},
      {"LabelWithAControlCharacter", "[Station]\n", "--unit-id \"$(printf 'AB\\t12')\"", 64,
       "control character"},
      {"OverlongLabel", "[Station]\n", "--unit-id " + std::string(65, 'A'), 64, "more than the 64"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path station =
        row.station.empty() ? folder_ / "no-station.ini" : WriteStation(row.station);
    const nlohmann::json line = RunOnce(
        WriteSettings(), "--station '" + station.string() + "' " + row.arguments, row.status);
    EXPECT_EQ(line.at("result"), "setup");
    // A refused run's line says whose station refused it and what it ran with, too.
    EXPECT_TRUE(line.at("station").is_string()) << line;
    EXPECT_EQ(line.at("burnbox_version"), BURNBOX_VERSION);
    EXPECT_TRUE(line.at("settings_sha256").is_string()) << line;
    EXPECT_NE(line.at("reason").get<std::string>().find(row.reason), std::string::npos)
        << line.at("reason");
    EXPECT_EQ(ReadFile(folder_ / "dump" / "master.bin"), "");
  }
}

// The station file and the settings' [Station] each say something: the station file's Loop= wins,
// and a last page must be confirmed when either asks for it; both are noted.
TEST_F(CliTraceTest, TheStationFileAndTheSettingsStationSectionDisagree) {
  std::string windowsPath = (folder_ / "fw.bin").string();
  const fs::path settings = WriteSettings("FW_FILE_PATH=" + windowsPath +
                                          "\r\nUpdate_FW=1\r\n[Station]\r\nLoop=1\r\n"
                                          "LastPageMustConfirm=0\r\n");
  const fs::path station = WriteStation("[Station]\nLoop = 0\nLastPageMustConfirm = 1\n");
  const nlohmann::json line = RunOnce(settings, "--station '" + station.string() + "'", 0);
  const std::string notes = line.at("notes").dump();
  EXPECT_NE(notes.find("Loop=0 in the station file"), std::string::npos) << notes;
  EXPECT_NE(notes.find("wins over Loop=1 of the settings"), std::string::npos) << notes;
  EXPECT_NE(notes.find("a last page must be confirmed (1 wins)"), std::string::npos) << notes;
  // The window's loop note of Loop=1 is not said: the station file switched it off.
  EXPECT_EQ(notes.find("is the window's production loop"), std::string::npos) << notes;
}

}  // namespace
