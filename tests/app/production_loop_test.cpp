// The station's production loop, as every front end runs it, on the simulator's timeline of
// boards and the virtual clock: which units it runs and records, and why it stops. The front
// end is a view that writes down what the loop tells it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/station/production_loop.h"
#include "app/station/station.h"
#include "library/library_state.h"
#include "sim/firmware_generator.h"
#include "tests/app/recording_view.h"
#include "tests/library/flashlink_fixture.h"
#include "tests/support/plug_timeline.h"

namespace burnbox {
namespace {

using flashlink::testing::Timeline;

// What the loop tells its front end, one line each.
class LoggingLoopView : public LoopView {
 public:
  // `sleep`: the worker's waits.
  LoggingLoopView(std::function<void(std::chrono::milliseconds)> sleep, RunState& run)
      : sleep_(std::move(sleep)), unitView_(run, unitLog_) {}

  // As before a loop.
  void Reset() {
    log.clear();
    keys.clear();
    afterUnit = {};
    onWait = {};
    onEnd = {};
    end = LoopEnd();
  }

  void LoopStarted() override { log.push_back("started"); }
  void WaitForUnit(const LoopCounts& counts, std::int64_t /*elapsedMs*/) override {
    log.push_back("wait " + std::to_string(counts.Units()));
    if (onWait) {
      onWait(counts.Units());
    }
  }
  void FiguresNote(const std::string& note) override {
    log.push_back(note.ends_with("again") ? "figures again" : "figures failed");
  }
  Key WaitForKey() override {
    if (keys.empty()) {
      return Key::kEnd;
    }
    const Key key = keys.front();
    keys.erase(keys.begin());
    return key;
  }
  void WakeKeyWait() override {}
  void CheckingAgain() override { log.push_back("check again"); }
  void SetupRefused(const Station& station) override {
    log.push_back("refused " + std::to_string(station.Check().exitStatus));
  }
  void UnitStarts(const UnitDevice* unit, std::int32_t totalPages) override {
    log.push_back("unit " + std::to_string(unit->number) + " " + unit->serial + " starts, " +
                  std::to_string(totalPages) + " pages");
  }
  void RunWorker(RunState& /*run*/, UnitRecord& /*record*/, const Update& update) override {
    update(unitView_, {sleep_, {}});
    if (afterUnit) {
      afterUnit();
    }
  }
  void UnitEnded(const UnitDevice& unit, ResultCode result, const LoopCounts& counts,
                 std::int64_t /*elapsedMs*/) override {
    log.push_back("unit " + std::to_string(unit.number) + " " + std::to_string(result) +
                  " | passed " + std::to_string(counts.passed) + ", failed " +
                  std::to_string(counts.failed));
  }
  void LoopEnded(const LoopEnd& loopEnd) override {
    end = loopEnd;
    log.push_back("ended: " + loopEnd.ending);
    if (onEnd) {
      onEnd();
    }
  }

  std::vector<std::string> log;
  std::vector<Key> keys;            // what the operator's key gives, in turn; then the input's end
  std::function<void()> afterUnit;  // after each unit's worker, on the loop's thread
  std::function<void(int)> onWait;  // on each wait for a unit, with the units so far
  std::function<void()> onEnd;      // once the loop has ended
  LoopEnd end;

 private:
  std::function<void(std::chrono::milliseconds)> sleep_;
  std::vector<std::string> unitLog_;
  testing::RecordingView unitView_;
};

class ProductionLoopTest : public flashlink::testing::FlashlinkFixture {
 protected:
  void TearDown() override {
    flashlink::ForgetDeviceWatch();
    record_.Close();  // an open file stays on Windows, with the folder it is in
    FlashlinkFixture::TearDown();
  }

  // A station on the three I2C chips behind a bridge board, firmware of two pages.
  void Prepare(const std::string& timeline) {
    Start(flashlink::testing::BridgeScenario("i2c", "", timeline));
    view_.Reset();
    firmware_ = (folder_ / "fw.bin").string();
    ASSERT_TRUE(flashlink::sim::WriteFile(firmware_, flashlink::sim::GenerateFirmware(2, 0, 5)));
    settings_ = folder_ / "IAP.ini";
    std::ofstream(settings_, std::ios::binary)
        << "[IAP]\r\nWIN8_BRIDGE=0\r\nNEW_IAP=0\r\nINTERFACE=2\r\nMASTER_ADDR=0x20\r\n"
           "SLAVE1_ADDR=0x22\r\nSLAVE2_ADDR=0x24\r\nFW_FILE_PATH="
        << firmware_ << "\r\nUpdate_FW=1\r\n";
    station_.Prepare(settings_, "");
    ASSERT_TRUE(station_.Passed()) << station_.Check().reason;
    std::string error;
    ASSERT_TRUE(record_.Open((folder_ / "record.jsonl").string(), error)) << error;
  }

  LoopEnd Run(LoopOptions options) {
    ProductionLoop loop(std::move(options), station_, record_, run_, view_);
    return loop.Run();
  }

  // The record's lines, each as JSON.
  std::vector<nlohmann::json> Recorded() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(folder_ / "record.jsonl");
    for (std::string line; std::getline(in, line);) {
      lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
  }

  std::string firmware_;
  std::filesystem::path settings_;
  Station station_;
  RecordFile record_;
  RunState run_;
  LoggingLoopView view_{[this](std::chrono::milliseconds wait) { clock_->Sleep(wait); }, run_};
};

LoopOptions Arrivals(int idleMs) {
  LoopOptions options;
  options.trigger = LoopTrigger::kArrival;
  options.idleMs = idleMs;
  return options;
}

// Three boards one after another, the second pulled in the middle of its unit: each is run
// once and recorded with its result, and the loop waits for the next between them.
TEST_F(ProductionLoopTest, RunsAndRecordsEachArrivingUnitOnce) {
  Prepare(Timeline({{"UNIT-1", 1000, 30000}, {"UNIT-2", 40000, 41000}, {"UNIT-3", 50000, -1}}));
  const LoopEnd end = Run(Arrivals(100000));

  EXPECT_EQ(end.exitStatus, 0);
  EXPECT_EQ(end.ending, "no unit for 100000 ms");
  EXPECT_EQ(end.counts.passed, 2);
  EXPECT_EQ(end.counts.failed, 1);
  const std::vector<nlohmann::json> lines = Recorded();
  ASSERT_EQ(lines.size(), 3u);
  const char* serials[] = {"UNIT-1", "UNIT-2", "UNIT-3"};
  const bool passed[] = {true, false, true};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].at("unit"), i + 1) << lines[i];
    EXPECT_EQ(lines[i].at("device").at("serial"), serials[i]) << lines[i];
    EXPECT_EQ(lines[i].at("success"), passed[i]) << lines[i];
    EXPECT_EQ(lines[i].at("images").at(0).at("pages"), 2) << lines[i];
  }
  // The third board stays plugged: it is never taken twice.
  EXPECT_EQ(view_.log,
            (std::vector<std::string>{
                "started", "wait 0", "unit 1 UNIT-1 starts, 7 pages",
                "unit 1 1 | passed 1, failed 0", "wait 1", "unit 2 UNIT-2 starts, 7 pages",
                "unit 2 " + lines[1].at("result").dump() + " | passed 1, failed 1", "wait 2",
                "unit 3 UNIT-3 starts, 7 pages", "unit 3 1 | passed 2, failed 1",
                "ended: no unit for 100000 ms"}));
}

// The key loop runs a unit on each key, on the bridge that stays connected, until the
// operator's input ends; a stop asked for during a unit ends the loop at that unit's end.
TEST_F(ProductionLoopTest, TheKeyLoopRunsAUnitOnEachKeyUntilItsInputEnds) {
  struct Row {
    const char* name;
    int stopAfterUnit;  // 0: never
    int units;
    std::string ending;
  };
  const Row rows[] = {
      {"the input ends", 0, 2, "the console's input ended"},
      {"stopped during the first unit", 1, 1, "stopped by the operator"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Prepare(Timeline({{"BRIDGE", 0, -1}}));
    view_.keys = {LoopView::Key::kPressed, LoopView::Key::kWoken, LoopView::Key::kPressed};
    LoopOptions options;
    options.trigger = LoopTrigger::kKey;
    ProductionLoop loop(options, station_, record_, run_, view_);
    int units = 0;
    view_.afterUnit = [&] {
      if (++units == row.stopAfterUnit) {
        loop.Stop();
      }
    };
    const LoopEnd end = loop.Run();
    EXPECT_EQ(end.ending, row.ending);
    EXPECT_EQ(end.exitStatus, 0);
    EXPECT_EQ(end.counts.passed, row.units);
    EXPECT_EQ(Recorded().size(), static_cast<std::size_t>(row.units));
    TearDown();
    SetUp();
  }
}

// A firmware file replaced between units by another of the same size, its time kept and in
// the same file (as `cp -p` leaves it) is checked again: the next unit gets the new image,
// and its record says so and names the new digest.
TEST_F(ProductionLoopTest, AFileReplacedWithItsSizeAndTimeKeptIsCheckedAgain) {
  Prepare(Timeline({{"UNIT-1", 1000, 30000}, {"UNIT-2", 40000, 70000}}));
  view_.afterUnit = [this] {
    const auto time = std::filesystem::last_write_time(firmware_);
    ASSERT_TRUE(flashlink::sim::WriteFile(firmware_, flashlink::sim::GenerateFirmware(2, 0, 9)));
    std::filesystem::last_write_time(firmware_, time);
    view_.afterUnit = {};
  };
  const LoopEnd end = Run(Arrivals(100000));

  EXPECT_EQ(end.exitStatus, 0);
  EXPECT_EQ(end.counts.passed, 2);
  const std::vector<nlohmann::json> lines = Recorded();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].at("images").at(0).at("sha256"), lines[1].at("images").at(0).at("sha256"));
  EXPECT_EQ(lines[1].at("notes").dump().find("checked again before unit 2") == std::string::npos,
            false)
      << lines[1].at("notes");
  EXPECT_NE(std::find(view_.log.begin(), view_.log.end(), "check again"), view_.log.end());
}

// A file that changed between units is checked again before the next one; when the check now
// refuses it, the loop stops with the refusal's status and records why, and runs nothing on it.
TEST_F(ProductionLoopTest, AChangedFileThatTheCheckRefusesStopsTheLoop) {
  Prepare(Timeline({{"UNIT-1", 1000, 30000}, {"UNIT-2", 40000, 70000}}));
  view_.afterUnit = [this] {
    std::ofstream(firmware_, std::ios::binary | std::ios::trunc) << "abc";
  };
  const LoopEnd end = Run(Arrivals(100000));

  EXPECT_EQ(end.exitStatus, 78);
  EXPECT_TRUE(end.refused);
  EXPECT_NE(end.problem.find("holds no whole page"), std::string::npos) << end.problem;
  EXPECT_EQ(end.counts.Units(), 1);
  const std::vector<nlohmann::json> lines = Recorded();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].at("result"), "setup");
  EXPECT_EQ(lines[1].at("exit_status"), 78);
  EXPECT_EQ(view_.log.back(), "ended: the settings or a file changed and were refused");
  EXPECT_EQ(view_.log[view_.log.size() - 3], "check again");
  EXPECT_EQ(view_.log[view_.log.size() - 2], "refused 78");
}

// A loop whose selector can never name a device is refused at its start (64) with the
// parser's reason, instead of waiting for a board that cannot come.
TEST_F(ProductionLoopTest, ASelectorThatNamesNoDeviceIsRefusedAtTheStart) {
  for (const char* selector : {"port:1/1.4", "serial:", "port:1-1.4/", " "}) {
    SCOPED_TRACE(selector);
    Prepare(Timeline({{"UNIT-1", 1000, 30000}}));
    LoopOptions options = Arrivals(100000);
    options.selector = selector;
    const LoopEnd end = Run(options);
    EXPECT_EQ(end.exitStatus, 64);
    EXPECT_FALSE(end.started);
    EXPECT_NE(end.problem.find("can never name a device"), std::string::npos) << end.problem;
    EXPECT_EQ(end.counts.Units(), 0);
    EXPECT_TRUE(Recorded().empty());
    TearDown();
    SetUp();
  }
}

// The loop keeps the station's figures on each change and on a heartbeat while it waits; a
// write that fails is told once, the units go on, and the next write that succeeds says so.
TEST_F(ProductionLoopTest, TheFiguresFollowTheLoopAndAFailedWriteNeverStopsIt) {
  Prepare(Timeline({{"UNIT-1", 1000, 30000}, {"UNIT-2", 40000, 41000}, {"UNIT-3", 50000, 60000}}));
  const std::filesystem::path folder = folder_ / "figures";
  std::filesystem::create_directories(folder);
  // Away after the first unit (the second's writes fail) and back after the second; away
  // again after the third, so that only the heartbeat of the long wait fails, and back once
  // the loop has ended.
  view_.onWait = [&folder](int units) {
    if (units == 1 || units == 3) {
      std::filesystem::remove_all(folder);
    } else if (units == 2) {
      std::filesystem::create_directories(folder);
    }
  };
  view_.onEnd = [&folder] { std::filesystem::create_directories(folder); };
  LoopOptions options = Arrivals(100000);
  options.metricsFile = (folder / "station.prom").string();
  const LoopEnd end = Run(options);

  EXPECT_EQ(end.exitStatus, 0);
  EXPECT_EQ(end.counts.Units(), 3);
  const std::vector<nlohmann::json> lines = Recorded();
  ASSERT_EQ(lines.size(), 3u);
  std::vector<std::string> told;
  std::copy_if(view_.log.begin(), view_.log.end(), std::back_inserter(told),
               [](const std::string& line) {
                 return line.starts_with("wait") || line.starts_with("figures") ||
                        line.starts_with("unit 2 UNIT") || line.starts_with("ended");
               });
  EXPECT_EQ(told, (std::vector<std::string>{"wait 0", "wait 1", "figures failed",
                                            "unit 2 UNIT-2 starts, 7 pages", "wait 2",
                                            "figures again", "wait 3", "figures failed",
                                            "ended: "
                                            "no unit for 100000 ms",
                                            "figures again"}));
  std::ifstream in(folder / "station.prom");
  std::ostringstream read;
  read << in.rdbuf();
  const std::string text = read.str();
  const std::string failed = lines[1].at("result_name").get<std::string>();
  for (const std::string& line : {std::string("burnbox_units_total{result=\"pass\"} 2"),
                                  "burnbox_units_total{result=\"" + failed + "\"} 1",
                                  std::string("burnbox_unit_duration_seconds_count 3"),
                                  std::string("burnbox_state{state=\"stopped\"} 1")}) {
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
  }
}

// A firmware replaced between units is checked again, and from then on the figures' info names
// the new image's digest, as the next unit's record line does.
TEST_F(ProductionLoopTest, TheFiguresNameTheImageCheckedAgain) {
  Prepare(Timeline({{"UNIT-1", 1000, 30000}, {"UNIT-2", 40000, 70000}}));
  view_.onWait = [this](int units) {
    if (units == 1) {
      ASSERT_TRUE(flashlink::sim::WriteFile(firmware_, flashlink::sim::GenerateFirmware(3, 0, 9)));
    }
  };
  LoopOptions options = Arrivals(100000);
  options.metricsFile = (folder_ / "station.prom").string();
  const LoopEnd end = Run(options);
  EXPECT_EQ(end.counts.passed, 2);
  const std::vector<nlohmann::json> lines = Recorded();
  ASSERT_EQ(lines.size(), 2u);
  const std::string before = lines[0].at("images").at(0).at("sha256");
  const std::string after = lines[1].at("images").at(0).at("sha256");
  ASSERT_NE(before, after);
  std::ifstream in(folder_ / "station.prom");
  std::ostringstream read;
  read << in.rdbuf();
  EXPECT_NE(read.str().find("firmware_sha256=\"" + after + "\""), std::string::npos) << read.str();
  EXPECT_EQ(read.str().find(before), std::string::npos) << read.str();
}

#ifndef _WIN32
// A unit whose line cannot be appended to the record stops the loop before the next unit:
// no unit is programmed that cannot be recorded.
TEST_F(ProductionLoopTest, AUnitThatCannotBeRecordedStopsTheLoopBeforeTheNext) {
  Prepare(Timeline({{"UNIT-1", 1000, 30000}, {"UNIT-2", 40000, 70000}, {"UNIT-3", 80000, -1}}));
  // The record may not grow: every append fails, as on a full disk.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit none = before;
  none.rlim_cur = 1;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  const LoopEnd end = Run(Arrivals(100000));
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(end.exitStatus, 73);
  EXPECT_EQ(end.ending, "a unit's record could not be written");
  EXPECT_NE(end.problem.find("record.jsonl"), std::string::npos) << end.problem;
  EXPECT_EQ(end.counts.Units(), 1);
  EXPECT_TRUE(Recorded().empty());
  EXPECT_EQ(
      std::count_if(view_.log.begin(), view_.log.end(),
                    [](const std::string& line) { return line.ends_with("starts, 7 pages"); }),
      1);
}
#endif

}  // namespace
}  // namespace burnbox
