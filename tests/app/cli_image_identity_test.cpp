// Which images went into a unit: burnbox-cli's record line (and its JSON start event and
// --dump-settings) names each programming phase's file with its size, its whole pages and
// the SHA-256 of the bytes checked and programmed. The expected digests come from OpenSSL's
// libcrypto here, computed on the files as the test wrote them.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/firmware_generator.h"
#include "tests/app/cli_digest.h"
#include "tests/app/cli_fixture.h"

namespace {

using namespace cli_test;
namespace fs = std::filesystem;

std::string WindowsPath(const fs::path& path) {
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

TEST_F(CliTest, TheRecordNamesEachImageWithItsSizePagesAndDigest) {
  // Boot code of 5 pages; firmware of 2 pages and 36 bytes after them, which are not
  // programmed but are part of the file that the station keeps.
  const std::vector<std::uint8_t> bootCode = flashlink::sim::GenerateFirmware(5, 0, 9);
  std::vector<std::uint8_t> firmware = firmware_;
  firmware.resize(firmware.size() + 36, 0xEE);
  ASSERT_TRUE(flashlink::sim::WriteFile((folder_ / "bc.bin").string(), bootCode));
  ASSERT_TRUE(flashlink::sim::WriteFile((folder_ / "fw.bin").string(), firmware));
  const std::string phases = "BC_FILE_PATH=" + WindowsPath(folder_ / "bc.bin") +
                             "\r\nUpdate_Boot_Code=1\r\nUpdate_BC_Time=0\r\nFW_FILE_PATH=" +
                             WindowsPath(folder_ / "fw.bin") + "\r\nUpdate_FW=1\r\n";
  const fs::path settings = WriteSettings(phases);
  const fs::path scenario = WriteScenario(BridgeScenario());
  const fs::path record = folder_ / "record.jsonl";

  const nlohmann::json expected = nlohmann::json::array({{{"phase", "boot_code"},
                                                          {"path", (folder_ / "bc.bin").string()},
                                                          {"size", 5 * 132},
                                                          {"pages", 5},
                                                          {"sha256", Sha256Of(bootCode)}},
                                                         {{"phase", "firmware"},
                                                          {"path", (folder_ / "fw.bin").string()},
                                                          {"size", 2 * 132 + 36},
                                                          {"pages", 2},
                                                          {"sha256", Sha256Of(firmware)}}});

  const CliRun run = Run("--settings '" + settings.string() + "' --simulate '" + scenario.string() +
                             "' --json --record '" + record.string() + "'",
                         "FLASHLINK_SIM_CLOCK=virtual ");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::string> records = Lines(ReadFile(record));
  ASSERT_EQ(records.size(), 1u);
  const nlohmann::json entry = nlohmann::json::parse(records[0]);
  EXPECT_EQ(entry.at("images"), expected);
  EXPECT_EQ(records[0].find("/proc/self/fd"), std::string::npos);  // never the private copy
  // The start event, after the note on the firmware's bytes past its last page.
  nlohmann::json start;
  for (const std::string& line : Lines(run.out)) {
    if (nlohmann::json event = nlohmann::json::parse(line); event.at("event") == "start") {
      start = std::move(event);
      break;
    }
  }
  ASSERT_TRUE(start.is_object()) << run.out;
  EXPECT_EQ(start.at("images"), expected);

  // What the check says of the files, without a device.
  const CliRun dump = Run("--settings '" + settings.string() + "' --dump-settings");
  ASSERT_EQ(dump.status, 0) << dump.err;
  const nlohmann::json files = nlohmann::json::parse(dump.out).at("check").at("files");
  ASSERT_EQ(files.size(), 2u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].at("size"), expected[i].at("size"));
    EXPECT_EQ(files[i].at("sha256"), expected[i].at("sha256"));
  }

  // Refused for its firmware (a damaged page): the "setup" line names no image and carries
  // no image's digest, neither of the firmware it refused nor of the boot code it had read
  // first (the settings' own digest it has).
  firmware[132 + 10] ^= 0x01;
  ASSERT_TRUE(flashlink::sim::WriteFile((folder_ / "fw.bin").string(), firmware));
  fs::remove(record);
  const CliRun refused = Run("--settings '" + settings.string() + "' --simulate '" +
                             scenario.string() + "' --record '" + record.string() + "'");
  EXPECT_EQ(refused.status, 78) << refused.err;
  const std::vector<std::string> setup = Lines(ReadFile(record));
  ASSERT_EQ(setup.size(), 1u);
  const nlohmann::json refusal = nlohmann::json::parse(setup[0]);
  EXPECT_EQ(refusal.at("result"), "setup");
  EXPECT_EQ(refusal.at("images"), nlohmann::json::array());
  EXPECT_EQ(setup[0].find("\"sha256\""), std::string::npos);
}

}  // namespace
