// One unit, one device, through the station core that the console and both windows run: a
// board swapped between the phases of its unit fails that unit and is never written by it, a
// bounce is not a new unit, a fast change is, and the removals a touch device's own run causes
// keep it the same unit. On the simulator's timeline of boards and the virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/run/exit_status.h"
#include "app/station/production_loop.h"
#include "app/station/station.h"
#include "app/station/unit_guard.h"
#include "app/station/unit_run.h"
#include "sim/firmware_generator.h"
#include "tests/app/recording_view.h"
#include "tests/library/flashlink_fixture.h"
#include "tests/support/plug_timeline.h"

namespace burnbox {
namespace {

using flashlink::testing::PluggedBoard;
using flashlink::testing::Timeline;

enum class Kind { kBridge, kUsb };
enum class Trigger { kSingle, kArrival, kKey };

const char* Name(Kind kind) {
  return kind == Kind::kBridge ? "bridge" : "usb";
}
const char* Name(Trigger trigger) {
  return trigger == Trigger::kSingle ? "single" : trigger == Trigger::kArrival ? "arrival" : "key";
}

// The front end: the worker on the loop's thread with the virtual clock's waits; the
// operator's key pressed `keys` times.
class Front : public LoopView {
 public:
  Front(RunState& run, std::shared_ptr<flashlink::VirtualClock> clock)
      : clock_(std::move(clock)), view(run, log_, [this] { return clock_->Now().count(); }) {}

  Key WaitForKey() override { return keys-- > 0 ? Key::kPressed : Key::kEnd; }
  void WakeKeyWait() override {}
  void RunWorker(RunState& /*run*/, UnitRecord& /*record*/, const Update& update) override {
    update(view, {[this](std::chrono::milliseconds wait) { clock_->Sleep(wait); }, {}});
  }
  void UnitEnded(const UnitDevice& /*unit*/, ResultCode result, const LoopCounts& /*counts*/,
                 std::int64_t /*elapsedMs*/) override {
    results.push_back(result);
  }
  void LoopEnded(const LoopEnd& /*end*/) override {}

  int keys = 0;
  std::vector<ResultCode> results;

 private:
  std::shared_ptr<flashlink::VirtualClock> clock_;
  std::vector<std::string> log_;

 public:
  testing::RecordingView view;
};

// When a run on one board that stays plugged does what (ms of the simulator's clock).
struct Times {
  long long bootCodeEnd = 0;
  long long firmwareEnd = 0;
  long long rekWaitStart = 0;
};

class UnitDeviceTest : public flashlink::testing::FlashlinkFixture {
 protected:
  void TearDown() override {
    front_.reset();
    flashlink::ForgetDeviceWatch();
    record_.Close();  // an open file stays on Windows, with the folder it is in
    FlashlinkFixture::TearDown();
  }

  // A station with all three phases (boot code and firmware of two pages each, a boot-code
  // wait of 2 s, the recalibration after 1 s) on three chips: behind a bridge board on I2C, or
  // a touch device that restarts 300 ms after each update. `boards`: on port 1-1.4.
  void Prepare(Kind kind, const std::vector<PluggedBoard>& boards,
               const std::string& touchProduct = "0x0C10") {
    const std::string timeline = Timeline(boards);
    Start(kind == Kind::kBridge
              ? flashlink::testing::BridgeScenario("i2c", "", timeline)
              : "[scenario]\ndevice = usb\n[usb]\nproduct_id = 0x0C10\nrestart_ms = 300\n"
                "[master]\naddress = 0x20\n[slave1]\naddress = 0x22\n[slave2]\naddress = 0x24\n" +
                    timeline);
    const std::string boot = (folder_ / "boot.bin").string();
    const std::string firmware = (folder_ / "fw.bin").string();
    ASSERT_TRUE(flashlink::sim::WriteFile(boot, flashlink::sim::GenerateFirmware(2, 0, 3)));
    ASSERT_TRUE(flashlink::sim::WriteFile(firmware, flashlink::sim::GenerateFirmware(2, 0, 5)));
    const std::filesystem::path settings = folder_ / "IAP.ini";
    std::ofstream(settings, std::ios::binary)
        << "[IAP]\r\n"
        << (kind == Kind::kBridge ? "WIN8_BRIDGE=0\r\nINTERFACE=2\r\n"
                                  : "WIN8_BRIDGE=1\r\nINTERFACE=1\r\nPID=" + touchProduct + "\r\n")
        << "NEW_IAP=0\r\nMASTER_ADDR=0x20\r\nSLAVE1_ADDR=0x22\r\nSLAVE2_ADDR=0x24\r\n"
           "BC_FILE_PATH="
        << boot << "\r\nFW_FILE_PATH=" << firmware
        << "\r\nUpdate_Boot_Code=1\r\nUpdate_FW=1\r\nUpdate_BC_Time=2\r\nREK_DELAY_TIME=1\r\n";
    station_.Prepare(settings, "");
    ASSERT_TRUE(station_.Passed()) << station_.Check().reason;
    std::string error;
    ASSERT_TRUE(record_.Open((folder_ / "record.jsonl").string(), error)) << error;
    front_ = std::make_unique<Front>(run_, clock_);
  }

  // One unit by `trigger` (a loop stops after it, or after `units`); its result.
  ResultCode RunOne(Trigger trigger, const std::string& selector, int units = 1, int idleMs = -1) {
    if (trigger == Trigger::kSingle) {
      return RunUnit(station_, run_, nullptr, *front_, record_, "").result;
    }
    LoopOptions options;
    options.trigger = trigger == Trigger::kKey ? LoopTrigger::kKey : LoopTrigger::kArrival;
    options.selector = selector;
    options.units = units;
    options.idleMs = idleMs;
    front_->keys = units;
    if (!selector.empty()) {
      static_cast<void>(FlashlinkSelectDevice(selector.c_str(), nullptr, 0));
    }
    ProductionLoop loop(options, station_, record_, run_, *front_);
    const LoopEnd end = loop.Run();
    EXPECT_EQ(end.exitStatus, 0) << end.problem;
    return front_->results.empty() ? 0 : front_->results.front();
  }

  Times Probe(Kind kind, Trigger trigger) {
    Prepare(kind, {{"A", 0, -1}});
    EXPECT_EQ(RunOne(trigger, ""), kResultOk) << [this] {
      std::string said;
      for (const std::string& message : front_->view.messages) {
        said += message + "\n";
      }
      return said;
    }();
    const testing::RecordingView& view = front_->view;
    Times times;
    if (view.phaseEndTimes.size() == 3) {
      times.bootCodeEnd = view.phaseEndTimes[0];
      times.firmwareEnd = view.phaseEndTimes[1];
    }
    // "ReK..." is shown as its wait begins.
    times.rekWaitStart = view.statusTimes.empty() ? 0 : view.statusTimes.back();
    TearDown();
    SetUp();
    return times;
  }

  std::vector<nlohmann::json> Recorded() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(folder_ / "record.jsonl");
    for (std::string line; std::getline(in, line);) {
      lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
  }

  // How often discovery opened the interfaces of board `unit` (from 0): a board that was never
  // opened was never written to.
  int Opens(Kind kind, std::size_t unit) const {
    const flashlink::sim::SimulatedPlatform& platform = *sim_->platform();
    if (kind == Kind::kBridge) {
      return platform.OpenCount(sim_->board(unit).interface());
    }
    flashlink::sim::TouchDevice& touch = *sim_->touchDevice(unit);
    return platform.OpenCount(touch.touchInterface()) + platform.OpenCount(touch.inputInterface()) +
           platform.OpenCount(touch.outputInterface()) +
           platform.OpenCount(touch.iap().interface());
  }

  // Pages programmed into board `unit`'s master.
  std::size_t MasterPages(std::size_t unit) const {
    const auto flash = sim_->Flash("master", unit);
    return flash ? flash->size() : 0;
  }

  Station station_;
  RecordFile record_;
  RunState run_;
  std::unique_ptr<Front> front_;
};

class UnitDeviceSwapTest : public UnitDeviceTest,
                           public ::testing::WithParamInterface<std::tuple<Kind, Trigger>> {};

// Board A replaced by board B on its port at each phase boundary and during each wait, B with
// another serial number, the same one, or (A and B) none; with and without the operator's
// selector. A's unit fails as not the unit's device, and B is never opened by it.
TEST_P(UnitDeviceSwapTest, ABoardSwappedBetweenPhasesFailsItsUnitAndIsNeverWrittenByIt) {
  const auto [kind, trigger] = GetParam();
  const Times times = Probe(kind, trigger);
  ASSERT_GT(times.bootCodeEnd, 0);
  ASSERT_GT(times.rekWaitStart, times.firmwareEnd - 1);
  struct Point {
    const char* name;
    long long at;
    // A touch device that restarts after its phase is away then: another with its serial
    // number (or one without, like it) coming back in its place cannot be told from it.
    bool duringRestart;
  };
  const Point points[] = {
      {"right after the boot code", times.bootCodeEnd + 1, kind == Kind::kUsb},
      {"in the boot-code wait", times.bootCodeEnd + 1500, false},
      {"right after the firmware", times.firmwareEnd + 1, kind == Kind::kUsb},
      {"in the recalibration's wait", times.rekWaitStart + 700, false},
  };
  struct Serials {
    const char* name;
    const char* a;
    const char* b;
  };
  const Serials serials[] = {
      {"another serial", "A", "B"}, {"the same serial", "A", "A"}, {"no serials", "", ""}};
  for (const char* selector : {"", "port:1-1.4"}) {
    for (const Point& point : points) {
      for (const Serials& serial : serials) {
        if (point.duringRestart && std::string(serial.a) == serial.b) {
          continue;  // what USB cannot see (docs/loop-and-service.md says so)
        }
        SCOPED_TRACE(std::string(selector) + ", " + point.name + ", " + serial.name);
        const int at = static_cast<int>(point.at);
        Prepare(kind, {{serial.a, 0, at}, {serial.b, at + 100, -1}});
        const ResultCode result = RunOne(trigger, selector);

        EXPECT_EQ(result, kResultNotUnitDevice);
        EXPECT_EQ(ExitStatusFor(result), 4);
        const std::vector<nlohmann::json> lines = Recorded();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].at("success"), false) << lines[0];
        EXPECT_EQ(lines[0].at("result"), kResultNotUnitDevice) << lines[0];
        EXPECT_EQ(Opens(kind, 1), 0);
        EXPECT_EQ(MasterPages(1), 0u);
        TearDown();
        SetUp();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stations, UnitDeviceSwapTest,
                         ::testing::Combine(::testing::Values(Kind::kBridge, Kind::kUsb),
                                            ::testing::Values(Trigger::kSingle, Trigger::kArrival,
                                                              Trigger::kKey)),
                         [](const auto& test) {
                           return std::string(Name(std::get<0>(test.param))) + "_" +
                                  Name(std::get<1>(test.param));
                         });

// After a unit of the arrival loop: a board that drops off for 50 ms is the same unit, and is
// not programmed again; one changed in a second, with the same serial number or with none,
// is a new unit, programmed in its own right. A touch device's own switches and restarts
// during its unit keep it one unit.
TEST_F(UnitDeviceTest, ABounceIsTheSameUnitAndAFastChangeIsANewOne) {
  struct Row {
    const char* name;
    const char* first;
    const char* second;
    int gapMs;  // between the first leaving and the second coming
    int units;
  };
  const Row rows[] = {
      {"a bounce", "A", "A", 50, 1},
      {"a bounce without serial numbers", "", "", 50, 1},
      {"a fast change, the same serial number", "A", "A", 1000, 2},
      {"a fast change without serial numbers", "", "", 1000, 2},
  };
  for (const Kind kind : {Kind::kBridge, Kind::kUsb}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(Name(kind)) + ", " + row.name);
      // The first unit is over long before 30 s.
      Prepare(kind, {{row.first, 0, 30000}, {row.second, 30000 + row.gapMs, -1}});
      EXPECT_EQ(RunOne(Trigger::kArrival, "", 0, 60000), kResultOk);
      EXPECT_EQ(front_->results,
                std::vector<ResultCode>(static_cast<std::size_t>(row.units), kResultOk));
      const std::vector<nlohmann::json> lines = Recorded();
      ASSERT_EQ(lines.size(), static_cast<std::size_t>(row.units));
      EXPECT_EQ(MasterPages(0), 2u);
      EXPECT_EQ(MasterPages(1), row.units == 2 ? 2u : 0u);
      TearDown();
      SetUp();
    }
  }
}

// The loop takes only the kind of device its settings program: a touch device of another
// product (the PC's own touch screen beside the station) is no unit, and nothing is opened.
TEST_F(UnitDeviceTest, TheLoopTakesOnlyTheDeviceKindItsSettingsProgram) {
  Prepare(Kind::kUsb, {{"SCREEN", 0, -1}}, "0x0C11");
  EXPECT_EQ(RunOne(Trigger::kArrival, "", 0, 20000), 0);
  EXPECT_TRUE(front_->results.empty());
  EXPECT_TRUE(Recorded().empty());
  EXPECT_EQ(Opens(Kind::kUsb, 0), 0);
}

}  // namespace
}  // namespace burnbox
