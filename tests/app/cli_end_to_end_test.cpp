// burnbox-cli as a production script runs it: the built program on the simulator (chosen
// with --simulate, which sets FLASHLINK_SIMULATE before the library's first object), on the
// real clock. Few pages, so each run takes a second or two.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/firmware_generator.h"
#include "tests/app/cli_fixture.h"

namespace {

using namespace cli_test;
namespace fs = std::filesystem;

// A whole successful run, checked from four sides: the chips' contents, the events on standard
// output, the record file and the exit status. The page counts in the events and in the record
// must agree.
TEST_F(CliTest, UpdatesTheChipsReportsJsonLinesAndAppendsTheRecord) {
  const fs::path settings = WriteSettings();
  const fs::path scenario = WriteScenario(BridgeScenario());
  const fs::path record = folder_ / "record.jsonl";
  // The line already in the file shows whether the program appends or overwrites. The temporary
  // stream closes at the end of the statement, so the line is on disk before the program starts.
  std::ofstream(record) << "{\"earlier\":true}\n";

  const CliRun run = Run("--settings '" + settings.string() + "' --simulate '" + scenario.string() +
                             "' --json --record '" + record.string() + "'",
                         "FLASHLINK_SIM_CLOCK=virtual ");
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  // Each chip's dump must match the firmware image in full, so a missing page or trailing bytes
  // would fail as well.
  const std::string expected(firmware_.begin(), firmware_.end());
  for (const char* chip : {"master", "slave1", "slave2"}) {
    EXPECT_EQ(ReadFile(folder_ / "dump" / (std::string(chip) + ".bin")), expected) << chip;
  }

  std::vector<nlohmann::json> events;
  for (const std::string& line : Lines(run.out)) {
    events.push_back(nlohmann::json::parse(line));  // throws, and fails, on a broken line
  }
  // An assertion that stops the test, because front() and back() on an empty vector are undefined.
  // Three is the least a run with progress can print: start, one progress event, result.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().at("event"), "start");
  // 2 pages on 3 chips, and the master's first page on its own before them.
  EXPECT_EQ(events.front().at("total_pages"), 7);
  const nlohmann::json& result = events.back();
  EXPECT_EQ(result.at("event"), "result");
  EXPECT_EQ(result.at("result"), 1);
  EXPECT_EQ(result.at("success"), true);
  // One progress event for each page written, so the count equals total_pages: 2 * 3 + 1 = 7.
  const auto progress = std::count_if(events.begin(), events.end(),
                                      [](const auto& e) { return e.at("event") == "progress"; });
  EXPECT_EQ(progress, 7);
  EXPECT_EQ(result.at("pages"), 7);

  const std::vector<std::string> records = Lines(ReadFile(record));
  // The old line and exactly one new one for this run; both are indexed below, so the size has to
  // hold first.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], "{\"earlier\":true}");
  const nlohmann::json entry = nlohmann::json::parse(records[1]);
  EXPECT_EQ(entry.at("result"), 1);
  EXPECT_EQ(entry.at("exit_status"), 0);
  EXPECT_EQ(entry.at("settings"), settings.string());
  // The default settings of WriteSettings() switch on the firmware phase alone.
  ASSERT_EQ(entry.at("phases").size(), 1u);
  EXPECT_EQ(entry.at("phases").at(0).at("phase"), "firmware");
  EXPECT_EQ(entry.at("pages").at("expected"), 7);
  EXPECT_EQ(entry.at("pages").at("programmed"), 7);
  EXPECT_EQ(entry.at("retries").at("bad_page"), 0);
  EXPECT_GT(entry.at("duration_s").get<double>(), 0.0);
}

TEST_F(CliTest, NoDeviceExitsWithTwo) {
  // The settings ask for the bridge board; only a USB touch device is there.
  const CliRun run =
      Run("--settings '" + WriteSettings().string() + "' --simulate '" +
          WriteScenario("[scenario]\ndevice = usb\n[master]\naddress = 0x20\n").string() + "'");
  // The exit status is the printed result code without its sign: -2 in the output, 2 for the
  // shell.
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_NE(run.out.find("F/W Updating... FAILED(-2)"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("no device"), std::string::npos) << run.err;
}

// On the simulator the listing names the scenario's boards too, each on a line of its own with
// what --device chooses it by (the bash completion reads these lines).
TEST_F(CliTest, TheDeviceListingNamesTheSimulatedBoards) {
  const CliRun run =
      Run("--list-devices --simulate '" +
          WriteScenario(BridgeScenario("[plug]\nserial = LIST-0001\nusb_port = 1-1.4\n"
                                       "[plug2]\nserial = LIST 0002\nusb_port = 1-1.5\n"))
              .string() +
          "'");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  const auto simulated =
      std::find(lines.begin(), lines.end(), "the simulated devices, which an update takes:");
  ASSERT_NE(simulated, lines.end()) << run.out;
  ASSERT_EQ(lines.end() - simulated, 3) << run.out;
  EXPECT_EQ(simulated[1], "/sim/unit1/bridge  1209:000b  serial LIST-0001  port 1-1.4  simulated");
  EXPECT_EQ(simulated[2], "/sim/unit2/bridge  1209:000b  serial LIST 0002  port 1-1.5  simulated");
}

// The fault spoils page 0 of the master and, with count = 0, lasts until the retries are spent.
// The run then ends with result -109, which leaves the program as exit status 109.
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

// Three runs that end without programming: a settings file that does not exist (66), a dump of the
// parsed settings (0) and an unknown option (64). None of them names a scenario.
TEST_F(CliTest, SettingsProblemsStopBeforeAnyDevice) {
  const CliRun missing = Run("--settings '" + (folder_ / "none.ini").string() + "'");
  EXPECT_EQ(missing.status, 66);
  EXPECT_NE(missing.err.find("cannot be read"), std::string::npos) << missing.err;

  const CliRun dump = Run("--settings '" + WriteSettings().string() + "' --dump-settings");
  ASSERT_EQ(dump.status, 0) << dump.err;
  const nlohmann::json settings = nlohmann::json::parse(dump.out);
  // The dump lists exactly 15 keys, so a setting added to or removed from it changes this number.
  EXPECT_EQ(settings.at("settings").size(), 15u);
  EXPECT_EQ(settings.at("settings").at("FW_FILE_PATH").at("value").at("firmwarePath"),
            (folder_ / "fw.bin").string());

  EXPECT_EQ(Run("--no-such-option").status, 64);
}

// Every refusal of the check before the run: the reason on standard error, 78 (or 66 for a
// file that cannot be read), the record's "setup" line, and not one report to the device.
TEST_F(CliTest, RefusalsExitBeforeAnyDeviceIsTouched) {
  // One refusal. Besides the two cases named below, settings may be "fw", which stands for the
  // default file of WriteSettings(); other text is written to IAP.ini byte for byte.
  struct Row {
    const char* name;
    std::string settings;  // empty: no settings file; "<dir>": a folder in its place
    // Puts fw.bin in place, after the one from the row before has been removed. Left empty, there
    // is no firmware file at all.
    std::function<void(const fs::path&)> files;
    int status;
    // Must be a part of both the error output and the record's "reason", since it is searched for
    // in each.
    std::string reason;
  };
  // Builds a row's file step. The inner lambda copies the arguments, because it runs long after
  // this call has returned. With pages = 0 and extra = 1 the file is a single byte; damageLast
  // needs at least one page, or there is no last byte to change.
  const auto firmware = [](int pages, std::size_t extra, bool damageLast) {
    return [=](const fs::path& folder) {
      std::vector<std::uint8_t> bytes = flashlink::sim::GenerateFirmware(pages, 0, 5);
      // The damage comes before the padding, so it hits the last page itself. With two pages that
      // is byte 263, in page 1, and flipping one bit always changes the byte.
      if (damageLast) {
        bytes[bytes.size() - 1] ^= 0x10;
      }
      bytes.resize(bytes.size() + extra, 0);
      // A failed assertion leaves only this lambda, which therefore has to return void; the row is
      // still run afterwards.
      ASSERT_TRUE(flashlink::sim::WriteFile((folder / "fw.bin").string(), bytes));
    };
  };
  // The named pipe has no writer, so an ordinary blocking open for reading would hang. That row
  // can pass only if the program looks at the file type before such an open.
  const Row rows[] = {
      {"NoSettings", "", {}, 66, "IAP.ini cannot be read: it does not exist"},
      {"SettingsAreAFolder", "<dir>", {}, 66, "IAP.ini cannot be read: it is a directory"},
      {"NoSection", "WIN8_BRIDGE=0\r\nUpdate_FW=1\r\n", {}, 78, "has no [IAP] section"},
      {"NoPhase",
       "[IAP]\r\nUpdate_FW=yes\r\n",
       {},
       78,
       "no phase is switched on: Update_Boot_Code is not set (\"0\"), Update_FW is \"yes\""},
      {"FirmwareMissing", "fw", {}, 66, "fw.bin (FW_FILE_PATH) cannot be read: it does not exist"},
      {"FirmwareAPipe", "fw", [](const fs::path& f) { ::mkfifo((f / "fw.bin").c_str(), 0600); }, 66,
       "it is a named pipe (FIFO), not a regular file"},
      {"FirmwareEmpty", "fw", firmware(0, 0, false), 78, "holds no whole page of 132 bytes"},
      {"FirmwareOneByte", "fw", firmware(0, 1, false), 78, "(it has 1 bytes)"},
      {"FirmwareTooLarge", "fw", firmware(1025, 0, false), 78, "holds 1025 pages"},
      {"LastPageDamaged", "fw", firmware(2, 0, true), 78,
       ": page 1 (bytes 132 to 263) has the "
       "checksum word"},
  };
  const fs::path scenario = WriteScenario(BridgeScenario());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row starts from an empty place. remove_all also takes away the folder that one row
    // puts at IAP.ini, and does not mind a missing path. The record has to go because the program
    // appends to it, and each row expects a single line.
    fs::remove_all(folder_ / "IAP.ini");
    fs::remove_all(folder_ / "fw.bin");
    fs::remove_all(folder_ / "transcript");
    fs::remove_all(folder_ / "record.jsonl");
    if (row.settings == "fw") {
      WriteSettings();
    } else if (row.settings == "<dir>") {
      fs::create_directory(folder_ / "IAP.ini");
    } else if (!row.settings.empty()) {
      std::ofstream(folder_ / "IAP.ini", std::ios::binary) << row.settings;
    }
    // A row with {} holds an empty std::function, and calling that would throw.
    if (row.files) {
      row.files(folder_);
    }
    const fs::path record = folder_ / "record.jsonl";
    const CliRun run = Run("--settings '" + (folder_ / "IAP.ini").string() + "' --simulate '" +
                           scenario.string() + "' --record '" + record.string() + "'");
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_NE(run.err.find("burnbox-cli: setup error: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(row.reason), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Nothing was programmed"), std::string::npos) << run.err;
    const std::vector<std::string> records = Lines(ReadFile(record));
    ASSERT_EQ(records.size(), 1u);
    const nlohmann::json entry = nlohmann::json::parse(records[0]);
    EXPECT_EQ(entry.at("result"), "setup");
    EXPECT_EQ(entry.at("exit_status"), row.status);
    EXPECT_NE(entry.at("reason").get<std::string>().find(row.reason), std::string::npos);
    EXPECT_EQ(ReadFile(folder_ / "transcript"), "");  // not one report
  }
}

// Ctrl+C: the phase that runs finishes, the next never starts, the record says
// "interrupted", the exit status is 130. A second signal ends the program at once.
TEST_F(CliTest, InterruptedRunsExitWith130AndSaySoInTheRecord) {
  // Slow answers, so that the signal comes while the boot code is being written.
  const fs::path scenario = WriteScenario(
      "[scenario]\ndevice = bridge\nlatency_ms = 10\n[bridge]\nbus = i2c\n[master]\n"
      "address = 0x20\n[slave1]\naddress = 0x22\n[slave2]\naddress = 0x24\n");
  // Four pages on three chips, and the master's first page on its own, make 13 page writes. That
  // leaves plenty to do when the signal arrives after the first progress event.
  ASSERT_TRUE(flashlink::sim::WriteFile((folder_ / "bc.bin").string(),
                                        flashlink::sim::GenerateFirmware(4, 0, 9)));
  // The firmware phase is switched on as well, so its absence from the record shows that the
  // interrupt held it back.
  const fs::path settings =
      WriteSettings("BC_FILE_PATH=" + (folder_ / "bc.bin").string() +
                    "\r\nUpdate_Boot_Code=1\r\nUpdate_BC_Time=1\r\nFW_FILE_PATH=" +
                    (folder_ / "fw.bin").string() + "\r\nUpdate_FW=1\r\n");
  // Both passes share the settings and the scenario, but each has its own record file, so each
  // expects exactly one line there.
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "twice" : "once");
    const fs::path record = folder_ / (twice ? "twice.jsonl" : "once.jsonl");
    // These strings must outlive the spawn call: argv holds bare pointers into them, and c_str()
    // of a temporary would dangle.
    const std::string program = BURNBOX_CLI;
    const std::string settingsText = settings.string();
    const std::string scenarioText = scenario.string();
    const std::string recordText = record.string();
    const std::string errText = (folder_ / "err.txt").string();
    // The program is spawned directly because the test needs its process ID for the signals and
    // its output while it still runs. The list has to end with a null pointer.
    std::vector<char*> argv = {const_cast<char*>(program.c_str()),
                               const_cast<char*>("--json"),
                               const_cast<char*>("--settings"),
                               const_cast<char*>(settingsText.c_str()),
                               const_cast<char*>("--simulate"),
                               const_cast<char*>(scenarioText.c_str()),
                               const_cast<char*>("--record"),
                               const_cast<char*>(recordText.c_str()),
                               nullptr};
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order added: standard output becomes the pipe's write
    // end, the read end is closed, and standard error goes to a file that is emptied on each pass.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errText.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // The call returns an error number instead of setting errno, and takes the program as a path,
    // with no search through PATH.
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    // The parent's copy of the write end is closed next. While it stayed open, read() would never
    // report the end of the output and the loop below would not finish.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    // The first page written: the boot-code phase runs.
    std::string output;
    char buffer[4096];
    bool signalled = false;
    // Reading goes on after the signal until the child closes its end; otherwise a full pipe could
    // block the child before it exits.
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
      output.append(buffer, static_cast<std::size_t>(got));
      // The search covers all output so far, since the text may be split between two reads. The
      // flag keeps later progress events from sending the signals again.
      if (!signalled && output.find("\"event\":\"progress\"") != std::string::npos) {
        ::kill(pid, SIGINT);
        // The second signal is of another kind because a pending SIGINT absorbs another one: two
        // in quick succession could arrive as one.
        if (twice) {
          ::kill(pid, SIGTERM);
        }
        signalled = true;
      }
    }
    ::close(out[0]);
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    // False here means that the run ended without any progress event, so nothing was interrupted
    // and the checks below would mislead.
    ASSERT_TRUE(signalled) << output;
    // The program must exit by itself in both passes, not die from the signal. The status is 128 +
    // 2, for SIGINT, even when SIGTERM followed.
    ASSERT_TRUE(WIFEXITED(raw)) << output;
    EXPECT_EQ(WEXITSTATUS(raw), 130) << output << ReadFile(errText);

    const std::vector<std::string> records = Lines(ReadFile(record));
    ASSERT_EQ(records.size(), 1u) << ReadFile(errText);
    const nlohmann::json entry = nlohmann::json::parse(records[0]);
    EXPECT_EQ(entry.at("result"), "interrupted");
    EXPECT_EQ(entry.at("exit_status"), 130);
    // Only the second signal cuts a phase short; after a single one the chips hold a complete boot
    // code.
    EXPECT_EQ(entry.at("half_programmed"), twice);
    ASSERT_EQ(entry.at("phases").size(), 1u);  // the firmware phase never started
    EXPECT_EQ(entry.at("phases").at(0).at("phase"), "boot_code");
    const std::string err = ReadFile(errText);
    EXPECT_NE(err.find("interrupted: the phase that runs now finishes"), std::string::npos) << err;
    if (twice) {
      EXPECT_NE(err.find("the unit is half-programmed"), std::string::npos) << err;
      // A phase that was cut off is still listed, with null in place of a result.
      EXPECT_EQ(entry.at("phases").at(0).at("result"), nullptr);
    } else {
      // The boot code was written whole: every page of every chip, and its result.
      EXPECT_EQ(entry.at("phases").at(0).at("result"), 1);
      EXPECT_EQ(entry.at("phases").at(0).at("pages"), 4 * 3 + 1);
      // The run as a whole ends as INTERRUPTED although its only phase succeeded, and that result
      // is the last line of the output.
      EXPECT_NE(Lines(output).back().find("\"result_name\":\"INTERRUPTED\""), std::string::npos)
          << output;
    }
  }
}

}  // namespace
