// The windows' scanning loop (WindowLoop with the scan trigger) on the simulator and the
// virtual clock: what is typed into the window, as a scanner types it, starts and names each
// unit; what is no label of the station, or has passed before, is refused and starts nothing;
// what is typed while a unit runs is dropped. The test is the window: it types from its own
// thread and writes down what the loop shows.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/screen/window_loop.h"
#include "app/station/station.h"
#include "library/library_state.h"
#include "sim/firmware_generator.h"
#include "tests/app/recording_view.h"
#include "tests/library/flashlink_fixture.h"
#include "tests/support/plug_timeline.h"

namespace burnbox {
namespace {

using namespace std::chrono_literals;
using flashlink::testing::Timeline;

// The window's side of the loop: one line for each unit's end and each refused scan.
class ScanWindow : public WindowLoopView {
 public:
  void WaitForUnit(const LoopCounts& /*counts*/, std::int64_t /*elapsedMs*/) override {}
  void UnitStarts(const UnitDevice& /*unit*/, std::int32_t /*totalPages*/,
                  const LoopCounts& /*counts*/, std::int64_t /*elapsedMs*/) override {}
  void UnitEnded(const UnitDevice& unit, ResultCode result, const LoopCounts& /*counts*/,
                 std::int64_t /*elapsedMs*/) override {
    Note("unit " + std::to_string(unit.number) + " " + unit.unitId + " " +
         (result > 0 ? "PASS" : "FAIL"));
  }
  void ScanRefused(const std::string& label, const std::string& reason) override {
    Note("refused " + label + ": " + reason);
  }
  void LoopStopped(int exitStatus, const std::string& reason) override {
    Note("stopped " + std::to_string(exitStatus) + ": " + reason);
  }
  void LoopEnded(const LoopCounts& /*counts*/, std::int64_t /*elapsedMs*/) override {}

  // The lines once there are `count` of them (or after a long while, what there is).
  std::vector<std::string> WaitForLines(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return lines_.size() >= count; });
    return lines_;
  }

 private:
  void Note(std::string line) {
    {
      const std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

class WindowLoopTest : public flashlink::testing::FlashlinkFixture {
 protected:
  void TearDown() override {
    flashlink::ForgetDeviceWatch();
    FlashlinkFixture::TearDown();
  }

  // The bridge that stays on its cable while the units change, firmware of two pages, and a
  // station file whose [Station] has `stationKeys` after the station's name.
  void PrepareStation(const std::string& stationKeys) {
    Start(flashlink::testing::BridgeScenario("i2c", "", Timeline({{"BRIDGE", 0, -1}})));
    const std::string firmware = (folder_ / "fw.bin").string();
    ASSERT_TRUE(flashlink::sim::WriteFile(firmware, flashlink::sim::GenerateFirmware(2, 0, 5)));
    settings_ = folder_ / "IAP.ini";
    // The wait before the recalibration is where the test types during a unit.
    std::ofstream(settings_, std::ios::binary)
        << "[IAP]\r\nWIN8_BRIDGE=0\r\nNEW_IAP=0\r\nINTERFACE=2\r\nMASTER_ADDR=0x20\r\n"
           "SLAVE1_ADDR=0x22\r\nSLAVE2_ADDR=0x24\r\nFW_FILE_PATH="
        << firmware << "\r\nUpdate_FW=1\r\nREK_DELAY_TIME=1\r\n";
    stationFile_ = folder_ / "station.ini";
    std::ofstream(stationFile_, std::ios::binary) << "[Station]\r\nName=Line 3\r\n" << stationKeys;
  }

  // A station as a window prepares it, from the station file and the settings.
  std::shared_ptr<Station> NewStation() {
    auto station = std::make_shared<Station>();
    station->UseStationFile(LoadStationFile(stationFile_, true));
    station->SetOperator("Ada");
    station->Prepare(settings_, "");
    EXPECT_TRUE(station->Passed()) << station->Check().reason;
    station->FreshRun(run_);
    return station;
  }

  // A scanning window's loop that records to `record`; `pause`: the worker's waits.
  WindowLoopJob Job(const std::string& record, ScanWindow& window,
                    std::function<void(std::chrono::milliseconds)> pause) {
    WindowLoopJob job;
    job.trigger = LoopTrigger::kScan;
    job.station = NewStation();
    job.run = &run_;
    job.unitView = &unitView_;
    job.pause = std::move(pause);
    job.recordFile = (folder_ / record).string();
    job.view = &window;
    return job;
  }

  // Each record line's unit_id and success.
  std::vector<std::string> Recorded(const std::string& record) const {
    std::vector<std::string> units;
    std::ifstream in(folder_ / record);
    for (std::string line; std::getline(in, line);) {
      const nlohmann::json unit = nlohmann::json::parse(line);
      units.push_back(unit.at("unit_id").get<std::string>() + " " +
                      (unit.at("success").get<bool>() ? "PASS" : "FAIL") + " " +
                      unit.at("operator").get<std::string>() + " at " +
                      unit.at("station").get<std::string>());
    }
    return units;
  }

  void Sleep(std::chrono::milliseconds wait) { clock_->Sleep(wait); }

  std::filesystem::path settings_;
  std::filesystem::path stationFile_;
  RunState run_;
  std::vector<std::string> unitLog_;
  testing::RecordingView unitView_{run_, unitLog_};
};

// The loop on its own thread, as the window runs it; it is stopped and waited for at the end.
class RunningLoop {
 public:
  explicit RunningLoop(WindowLoopJob job)
      : loop_(std::move(job)), thread_([this] { loop_.Run(); }) {}
  ~RunningLoop() {
    loop_.Stop();
    thread_.join();
  }
  RunningLoop(const RunningLoop&) = delete;
  RunningLoop& operator=(const RunningLoop&) = delete;

  WindowLoop& Loop() { return loop_; }

  // Types `text` and, when it ends a scan, waits for what that makes the window show next:
  // one more line, and after a unit the loop taking scans again (its result is on screen
  // then).
  std::vector<std::string> Type(const std::string& text, ScanWindow& window, std::size_t before) {
    loop_.Typed(text);
    const bool endsScan = text.find_first_of("\r\n\t") != std::string::npos;
    std::vector<std::string> lines = window.WaitForLines(before + (endsScan ? 1 : 0));
    for (int i = 0; i < 20000 && !loop_.TakesScans(); ++i) {
      std::this_thread::sleep_for(1ms);
    }
    return lines;
  }

 private:
  WindowLoop loop_;
  std::thread thread_;
};

TEST_F(WindowLoopTest, EachScanStartsAndNamesItsUnitOrIsRefused) {
  const std::string pattern = "UnitIdPattern=SN-[0-9]{4}\r\n";
  const std::string notMatching = ": the label does not match the station's UnitIdPattern";
  const std::string passedBefore = ": the unit SN-0001 has passed at this station before";
  const std::string longest(64, '7');
  struct Row {
    const char* name;
    std::string stationKeys;
    // The record of an earlier loop in the same folder that passed SN-0001: "units.jsonl" is
    // the record itself, renamed away (rotated) before this loop starts; another name is a
    // second loop's record beside it. Empty: no earlier loop.
    std::string earlierRecord;
    std::string typedDuringUnit;  // during the first unit, as its worker waits
    std::vector<std::string> typed;
    std::vector<std::string> shown;  // a prefix of each line the window shows, in turn
  };
  const Row rows[] = {
      {"a good scan, ended by CR", pattern, "", "", {"SN-0001\r"}, {"unit 1 SN-0001 PASS"}},
      {"LF, tab and CR LF end a scan too",
       pattern,
       "",
       "",
       {"SN-0001\n", "SN-0002\t", "SN-0003\r\n"},
       {"unit 1 SN-0001 PASS", "unit 2 SN-0002 PASS", "unit 3 SN-0003 PASS"}},
      {"a scan typed in pieces", pattern, "", "", {"SN-", "00", "01\r"}, {"unit 1 SN-0001 PASS"}},
      {"a misread is refused; the next good scan runs",
       pattern,
       "",
       "",
       {"SN-00O1\r", "SN-0001\r"},
       {"refused SN-00O1" + notMatching, "unit 1 SN-0001 PASS"}},
      {"an overlong scan and one with a control character are refused",
       "",
       "",
       "",
       {longest + "8\r",
        "SN-\x1b"
        "0001\r",
        longest + "\r"},
       {"refused " + longest + "8: the label has 65 characters",
        "refused SN-\x1b"
        "0001: the label holds a control character",
        "unit 1 " + longest + " PASS"}},
      {"a label that passed is refused",
       pattern,
       "",
       "",
       {"SN-0001\r", "SN-0001\r", "SN-0002\r"},
       {"unit 1 SN-0001 PASS", "refused SN-0001" + passedBefore, "unit 2 SN-0002 PASS"}},
      {"AllowReprogram=1 programs it again",
       pattern + "AllowReprogram=1\r\n",
       "",
       "",
       {"SN-0001\r", "SN-0001\r"},
       {"unit 1 SN-0001 PASS", "unit 2 SN-0001 PASS"}},
      {"passed before the record was rotated",
       pattern,
       "units.jsonl",
       "",
       {"SN-0001\r"},
       {"refused SN-0001" + passedBefore}},
      {"passed at a second loop of the station",
       pattern,
       "line-2.jsonl",
       "",
       {"SN-0001\r"},
       {"refused SN-0001" + passedBefore}},
      {"AllowReprogram=1 after the record was rotated",
       pattern + "AllowReprogram=1\r\n",
       "units.jsonl",
       "",
       {"SN-0001\r"},
       {"unit 1 SN-0001 PASS"}},
      // Had the scan typed during the unit been kept, it would start the second unit; had the
      // half typed one, the next scan would be "SN-00SN-0003".
      {"what is typed during a unit is dropped",
       pattern,
       "",
       "SN-0002\rSN-00",
       {"SN-0001\r", "SN-0003\r"},
       {"unit 1 SN-0001 PASS", "unit 2 SN-0003 PASS"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PrepareStation(row.stationKeys);
    if (!row.earlierRecord.empty()) {
      ScanWindow earlier;
      {
        RunningLoop loop(Job(row.earlierRecord, earlier, [this](auto wait) { Sleep(wait); }));
        ASSERT_EQ(loop.Type("SN-0001\r", earlier, 0),
                  std::vector<std::string>{"unit 1 SN-0001 PASS"});
      }
      if (row.earlierRecord == "units.jsonl") {
        std::filesystem::rename(folder_ / "units.jsonl", folder_ / "units-1.jsonl");
      }
    }
    std::vector<std::string> lines;
    {
      ScanWindow window;
      std::string duringUnit = row.typedDuringUnit;
      WindowLoop* typing = nullptr;
      RunningLoop loop(Job("units.jsonl", window, [&](std::chrono::milliseconds wait) {
        if (!duringUnit.empty()) {
          typing->Typed(duringUnit);
          duringUnit.clear();
        }
        Sleep(wait);
      }));
      typing = &loop.Loop();
      for (const std::string& typed : row.typed) {
        lines = loop.Type(typed, window, lines.size());
      }
    }
    ASSERT_EQ(lines.size(), row.shown.size()) << ::testing::PrintToString(lines);
    std::vector<std::string> ran;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& shown = row.shown[i];
      EXPECT_EQ(lines[i].rfind(shown, 0), 0u) << lines[i];
      if (shown.rfind("unit ", 0) == 0) {
        // "unit N LABEL PASS": its label.
        const std::size_t from = shown.find(' ', 5) + 1;
        ran.push_back(shown.substr(from, shown.rfind(' ') - from) + " PASS Ada at Line 3");
      }
    }
    // Nothing refused was programmed: one line per unit, named by its label.
    EXPECT_EQ(Recorded("units.jsonl"), ran);
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace burnbox
