// burnbox-cli with a chip that answers its last page's check with EC 00 (the library passes
// the page): the run passes with the chip named as a warning, or, with LastPageMustConfirm=1
// in the settings' [Station] section, fails with 131.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/cli_fixture.h"

namespace {

using namespace cli_test;

TEST_F(CliTest, AnUnconfirmedLastPageWarnsOrFailsAStrictStation) {
  struct Row {
    const char* name;
    std::string station;  // the settings' [Station] section
    int status;
    bool success;
    std::string closing;  // in the closing line
  };
  const Row rows[] = {
      {"Warned", "", 0, true,
       "Update done, with a warning: last page of slave 2 not confirmed (firmware phase, "
       "answer EC 00) (result 1, 7/7 pages)"},
      {"Strict", "[Station]\r\nLastPageMustConfirm=1\r\n", 131, false,
       "F/W Updating... FAILED(-131) LAST_PAGE_UNCONFIRMED (result -131, 7/7 pages)"},
  };
  // Slave 2 is programmed first, its two pages after the master's first page.
  const fs::path scenario = WriteScenario(BridgeScenario(
      "[fault]\nkind = replace\ncommand = feedback\nchip = slave2\nskip = 1\nanswer = ec 00\n"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path settings = WriteSettings("FW_FILE_PATH=" + (folder_ / "fw.bin").string() +
                                            "\r\nUpdate_FW=1\r\n" + row.station);
    const fs::path record = folder_ / (std::string(row.name) + ".jsonl");
    const std::string arguments = "--settings '" + settings.string() + "' --simulate '" +
                                  scenario.string() + "' --record '" + record.string() + "'";

    const CliRun lines = Run(arguments, "FLASHLINK_SIM_CLOCK=virtual ");
    EXPECT_EQ(lines.status, row.status) << lines.out << lines.err;
    EXPECT_NE(lines.out.find(row.closing), std::string::npos) << lines.out;
    const std::vector<std::string> records = Lines(ReadFile(record));
    ASSERT_EQ(records.size(), 1u);
    const nlohmann::json entry = nlohmann::json::parse(records[0]);
    EXPECT_EQ(entry.at("success"), row.success);
    EXPECT_EQ(entry.at("exit_status"), row.status);
    EXPECT_EQ(entry.at("unconfirmed_last_page"),
              nlohmann::json::parse(R"([{"phase":"firmware","chip":"slave 2","answer":"EC 00"}])"));

    const CliRun json = Run(arguments + " --json", "FLASHLINK_SIM_CLOCK=virtual ");
    EXPECT_EQ(json.status, row.status) << json.err;
    std::vector<nlohmann::json> warnings;
    nlohmann::json result;
    for (const std::string& line : Lines(json.out)) {
      const nlohmann::json event = nlohmann::json::parse(line);
      if (event.at("event") == "last_page_unconfirmed") {
        warnings.push_back(event);
      } else if (event.at("event") == "result") {
        result = event;
      }
    }
    ASSERT_EQ(warnings.size(), 1u) << json.out;
    EXPECT_EQ(warnings[0].at("chip"), "slave 2");
    EXPECT_EQ(warnings[0].at("answer"), "EC 00");
    EXPECT_EQ(result.at("success"), row.success);
    EXPECT_EQ(result.at("result_name"), row.success ? "OK" : "LAST_PAGE_UNCONFIRMED");
  }
}

}  // namespace
