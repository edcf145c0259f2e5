// The update worker: which phases run, in which order, with which status texts and waits,
// and what ends up in run.result. First with a scripted library, for the exact order of the
// library calls; then with the real library against the simulator on the virtual clock.
#include "app/run/update_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/check/preflight.h"
#include "app/run/page_count.h"
#include "app/run/progress_text.h"
#include "app/run/run_state.h"
#include "sim/firmware_generator.h"
#include "tests/app/recording_view.h"
#include "tests/library/flashlink_fixture.h"

namespace burnbox {
namespace {

using burnbox::testing::RecordingView;

// CFlashlink's calling interface, answering from a script and writing down each call.
class ScriptedLibrary {
 public:
  static inline std::vector<std::string>* log = nullptr;
  static inline std::deque<ResultCode> connects;
  static inline std::deque<ResultCode> executes;
  // Progress steps each Execute reports before it returns; none when empty.
  static inline std::deque<int> progressSteps;

  ScriptedLibrary() { log->push_back("construct"); }
  ~ScriptedLibrary() { log->push_back("destroy"); }
  ScriptedLibrary(const ScriptedLibrary&) = delete;
  ScriptedLibrary& operator=(const ScriptedLibrary&) = delete;

  void SetParams(CIIapParam* param) {
    log->push_back(std::string("SetParams ") + param->filePath + (param->rekMode ? " rek" : ""));
  }
  ResultCode Connect() {
    log->push_back("Connect");
    return Next(connects);
  }
  void ConfigureTarvoBridge() { log->push_back("ConfigureTarvoBridge"); }
  ResultCode Execute() {
    log->push_back("Execute");
    const int steps = progressSteps.empty() ? 0 : progressSteps.front();
    if (!progressSteps.empty()) {
      progressSteps.pop_front();
    }
    for (int step = 1; step <= steps; ++step) {
      std::string text = std::to_string(step) + "/" + std::to_string(steps);
      OnLibraryMessage(text.data(), kMessageProgress);
    }
    return Next(executes);
  }
  void UnConfigureTarvoBridge() { log->push_back("UnConfigureTarvoBridge"); }
  void disconnect() { log->push_back("disconnect"); }

 private:
  static ResultCode Next(std::deque<ResultCode>& results) {
    if (results.empty()) {
      return kResultOk;
    }
    const ResultCode result = results.front();
    results.pop_front();
    return result;
  }
};

struct ScriptRow {
  const char* name;
  bool doBootCode, doFirmware;
  std::int32_t rekDelayMs;  // 0: no recalibration phase
  bool viaBridge;
  std::deque<ResultCode> connects, executes;
  std::vector<std::string> expected;
  std::int32_t result;
};

TEST(UpdateWorkerScript, RunsThePhasesInTheirOrder) {
  const std::string bc = "status:Boot Code Downloading...";
  const std::string fw = "status:F/W Updating...";
  const std::string rek = "status:ReK...";
  const std::vector<std::string> directPhase = {"Connect", "Execute", "disconnect"};
  const ScriptRow rows[] = {
      {"FirmwareThroughTheBridge",
       false,
       true,
       0,
       true,
       {},
       {},
       {"construct", fw, "SetParams fw.bin", "Connect", "ConfigureTarvoBridge", "Execute",
        "UnConfigureTarvoBridge", "disconnect", "stop", "end", "destroy"},
       1},
      {"FirmwareDirect",
       false,
       true,
       0,
       false,
       {},
       {},
       {"construct", fw, "SetParams fw.bin", "Connect", "Execute", "disconnect", "stop", "end",
        "destroy"},
       1},
      {"BootCodeResultOneWaits",
       true,
       true,
       0,
       false,
       {},
       {1, 1},
       {"construct", bc, "SetParams bc.bin", "Connect", "Execute", "disconnect",
        "status:Boot Code Updating...(Wait 4 s)", "pause 4000", fw, "SetParams fw.bin", "Connect",
        "Execute", "disconnect", "stop", "end", "destroy"},
       1},
      {"BootCodeResultTwoGoesOnWithoutTheWait",
       true,
       true,
       0,
       false,
       {},
       {2, 1},
       {"construct", bc, "SetParams bc.bin", "Connect", "Execute", "disconnect", fw,
        "SetParams fw.bin", "Connect", "Execute", "disconnect", "stop", "end", "destroy"},
       1},
      {"ConnectFailsNothingElseRuns",
       true,
       true,
       3000,
       true,
       {-2},
       {},
       {"construct", bc, "SetParams bc.bin", "Connect", "stop", "end", "destroy"},
       -2},
      {"ConnectZeroIsNoDevice",
       false,
       true,
       0,
       false,
       {0},
       {},
       {"construct", fw, "SetParams fw.bin", "Connect", "stop", "end", "destroy"},
       -2},
      {"FirmwareFailsNoRecalibration",
       false,
       true,
       3000,
       false,
       {},
       {-109},
       {"construct", fw, "SetParams fw.bin", "Connect", "Execute", "disconnect", "stop", "end",
        "destroy"},
       -109},
      {"OnlyRecalibration",
       false,
       false,
       3000,
       false,
       {},
       {},
       {"construct", "stop", rek, "pause 3000", "SetParams  rek", "Connect", "Execute",
        "disconnect", "end", "destroy"},
       1},
      {"NoPhaseIsASuccess",
       false,
       false,
       0,
       true,
       {},
       {},
       {"construct", "stop", "end", "destroy"},
       1},
  };
  for (const ScriptRow& row : rows) {
    SCOPED_TRACE(row.name);
    RunState run;
    std::vector<std::string> log;
    ScriptedLibrary::log = &log;
    ScriptedLibrary::connects = row.connects;
    ScriptedLibrary::executes = row.executes;
    run.iapParam.viaBridge = row.viaBridge;
    RecordingView view(run, log);
    UpdateJob job;
    job.phases.doBootCode = row.doBootCode;
    job.phases.doFirmware = row.doFirmware;
    job.phases.doRek = row.rekDelayMs != 0;
    job.phases.rekDelayMs = row.rekDelayMs;
    job.phases.bootCodeWaitSeconds = 4;
    job.phases.bootCodePath = "bc.bin";
    job.phases.firmwarePath = "fw.bin";
    job.run = &run;
    job.view = &view;
    job.pause = [&](std::chrono::milliseconds wait) {
      log.push_back("pause " + std::to_string(wait.count()));
    };
    EXPECT_EQ(RunUpdateOn<ScriptedLibrary>(job), 1u);
    EXPECT_EQ(log, row.expected);
    EXPECT_EQ(run.result, row.result);
    EXPECT_EQ(view.resultAtEnd, row.result);
  }
}

// A stop asked for while the run goes on: the phase that runs ends (its library calls are
// never cut short), no other phase or wait starts, and the run ends as interrupted.
TEST(UpdateWorkerScript, AStopLetsThePhaseEndAndStartsNoOther) {
  const std::string bc = "status:Boot Code Downloading...";
  const std::string fw = "status:F/W Updating...";
  struct Row {
    const char* name;
    bool doBootCode, doFirmware;
    std::int32_t rekDelayMs;
    // The stop is asked for once the log holds this entry (empty: from the start).
    std::string stopAfter;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"DuringTheBootCode",
       true,
       true,
       3000,
       "Execute",
       {"construct", bc, "SetParams bc.bin", "Connect", "Execute", "disconnect", "stop", "end",
        "destroy"}},
      {"BeforeAnything", true, true, 0, "", {"construct", "stop", "end", "destroy"}},
      {"DuringTheRecalibrationsWait",
       false,
       true,
       3000,
       "pause 3000",
       {"construct", fw, "SetParams fw.bin", "Connect", "Execute", "disconnect", "stop",
        "status:ReK...", "pause 3000", "end", "destroy"}},
      {"DuringTheLastPhase",
       false,
       true,
       0,
       "Execute",
       {"construct", fw, "SetParams fw.bin", "Connect", "Execute", "disconnect", "stop", "end",
        "destroy"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunState run;
    std::vector<std::string> log;
    ScriptedLibrary::log = &log;
    ScriptedLibrary::connects.clear();
    ScriptedLibrary::executes.clear();
    RecordingView view(run, log);
    UpdateJob job;
    job.phases.doBootCode = row.doBootCode;
    job.phases.doFirmware = row.doFirmware;
    job.phases.doRek = row.rekDelayMs != 0;
    job.phases.rekDelayMs = row.rekDelayMs;
    job.phases.bootCodePath = "bc.bin";
    job.phases.firmwarePath = "fw.bin";
    job.run = &run;
    job.view = &view;
    job.pause = [&](std::chrono::milliseconds wait) {
      log.push_back("pause " + std::to_string(wait.count()));
    };
    job.stopRequested = [&] {
      return row.stopAfter.empty() || std::find(log.begin(), log.end(), row.stopAfter) != log.end();
    };
    EXPECT_EQ(RunUpdateOn<ScriptedLibrary>(job), 1u);
    EXPECT_EQ(log, row.expected);
    EXPECT_EQ(run.result, kResultInterrupted);
    EXPECT_EQ(view.resultAtEnd, kResultInterrupted);
  }
  EXPECT_STREQ(ResultName(kResultInterrupted), "INTERRUPTED");
}

// A programming phase is held to the pages of its checked image: a success whose progress
// steps differ from them (a page left out, or more than the image holds) is no pass.
TEST(UpdateWorkerScript, APhaseMustReportEveryPageOfItsImage) {
  struct Row {
    const char* name;
    std::deque<int> steps;  // per Execute: boot code, firmware
    std::deque<ResultCode> executes;
    std::int32_t result;
  };
  // Two chips, four pages in each file (USB: no first-page pass): eight steps a phase.
  const Row rows[] = {
      {"EveryPage", {8, 8}, {}, 1},
      {"APageShortInTheBootCode", {7, 8}, {}, kResultPageCountMismatch},
      {"APageShortInTheFirmware", {8, 7}, {}, kResultPageCountMismatch},
      {"MoreThanTheImageHolds", {8, 9}, {}, kResultPageCountMismatch},
      {"APositiveResultOtherThanOne", {8, 0}, {1, 2}, kResultPageCountMismatch},
      // A failure keeps its own code.
      {"AFailureHalfWay", {8, 3}, {1, kResultPageFailed}, kResultPageFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> log;
    ScriptedLibrary::log = &log;
    ScriptedLibrary::connects = {};
    ScriptedLibrary::executes = row.executes;
    ScriptedLibrary::progressSteps = row.steps;
    RunState run;
    run.iapParam.interfaceType = 1;
    run.iapParam.masterAddr = 0x20;
    run.iapParam.slave1Addr = 0x22;
    RecordingView view(run, log);
    PhaseSettings phases;
    phases.doBootCode = true;
    phases.bootCodePath = "bc.bin";
    phases.bootCodeWaitSeconds = 0;
    phases.doFirmware = true;
    phases.firmwarePath = "fw.bin";
    UpdateJob job{phases, &run, &view, [](std::chrono::milliseconds) {}, {}};
    job.bootCode = {"/copy/bc", 4};
    job.firmware = {"/copy/fw", 4};
    RunUpdateOn<ScriptedLibrary>(job);
    EXPECT_EQ(run.result, row.result);
    // The library opens the copies; the run's texts name the station's files.
    EXPECT_NE(std::find(log.begin(), log.end(), "SetParams /copy/bc"), log.end());
    EXPECT_EQ(run.phaseFile, row.result == kResultPageCountMismatch &&
                                     std::string(row.name) == "APageShortInTheBootCode"
                                 ? "bc.bin"
                                 : "fw.bin");
  }
  ScriptedLibrary::progressSteps.clear();
  EXPECT_STREQ(ResultName(kResultPageCountMismatch), "PAGE_COUNT_MISMATCH");
}

// A device that another program holds stays busy, so that the operator hears to end that
// program; every other failed Connect is no device.
TEST(UpdateWorkerScript, AFailedConnectIsBusyOnlyWhenTheDeviceIsHeld) {
  const std::pair<ResultCode, ResultCode> rows[] = {{kResultDeviceBusy, kResultDeviceBusy},
                                                    {kResultNoDevice, kResultNoDevice},
                                                    {0, kResultNoDevice},
                                                    {kResultOutOfMemory, kResultNoDevice}};
  for (const auto& [connect, result] : rows) {
    SCOPED_TRACE(connect);
    std::vector<std::string> log;
    ScriptedLibrary::log = &log;
    ScriptedLibrary::connects = {connect};
    ScriptedLibrary::executes = {};
    RunState run;
    ScriptedLibrary lib;
    RunPhaseOn(lib, run);
    EXPECT_EQ(run.result, result);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Execute"), 0);
  }
}

// The real library against the simulated bridge board with three I2C chips.
class UpdateWorkerTest : public flashlink::testing::FlashlinkFixture {
 protected:
  void SetUp() override {
    FlashlinkFixture::SetUp();
    run_ = std::make_unique<RunState>();
    run_->iapParam.viaBridge = true;
    run_->iapParam.interfaceType = 2;
    run_->iapParam.newIap = false;  // the simulated chips take ENTER_IAP_KEY
    run_->iapParam.masterAddr = flashlink::testing::kMasterAddress;
    run_->iapParam.slave1Addr = flashlink::testing::kSlave1Address;
    run_->iapParam.slave2Addr = flashlink::testing::kSlave2Address;
  }
  void TearDown() override { FlashlinkFixture::TearDown(); }

  // The whole run, on this thread, with the worker's waits on the virtual clock.
  void RunWorker(const PhaseSettings& phases) {
    view_ = std::make_unique<RecordingView>(*run_, log_, [this] { return Now().count(); });
    UpdateJob job{phases,
                  run_.get(),
                  view_.get(),
                  [this](std::chrono::milliseconds wait) { clock_->Sleep(wait); },
                  {}};
    EXPECT_EQ(UpdateWorker(&job), 1u);
  }

  std::unique_ptr<RunState> run_;
  std::vector<std::string> log_;
  std::unique_ptr<RecordingView> view_;
};

TEST_F(UpdateWorkerTest, AllThreePhasesInOrderWithTheirWaits) {
  Start(flashlink::testing::BridgeScenario("i2c"));
  PhaseSettings phases;
  phases.doBootCode = true;
  phases.bootCodePath = MakeFirmwareFile(2, 9);
  phases.bootCodeWaitSeconds = 1;
  phases.doFirmware = true;
  phases.firmwarePath = MakeFirmwareFile(3, 7);
  phases.doRek = true;
  phases.rekDelayMs = 2000;
  ASSERT_TRUE(CountTotalPages(phases, *run_));
  // (2 + 3 pages) x 3 chips, and the master's first page once more in each phase.
  EXPECT_EQ(run_->totalPages, 17);

  RunWorker(phases);

  EXPECT_EQ(log_, (std::vector<std::string>{
                      "status:Boot Code Downloading...", "status:Boot Code Updating...(Wait 1 s)",
                      "status:F/W Updating...", "stop", "status:ReK...", "end"}));
  EXPECT_EQ(run_->result, 1);
  EXPECT_EQ(view_->resultAtEnd, 1);
  // The boot-code wait lies between its text and the firmware phase, on the clock.
  EXPECT_EQ(view_->statusTimes[2] - view_->statusTimes[1], 1000);
  // The recalibration waits its delay before its first report.
  const long long rekShown = view_->statusTimes[3];
  const auto sent = Sent();
  const auto firstAfter = std::find_if(sent.begin(), sent.end(),
                                       [&](const auto& report) { return report.first > rekShown; });
  ASSERT_NE(firstAfter, sent.end());
  EXPECT_GE(firstAfter->first - rekShown, 2000);
  EXPECT_LT(firstAfter->first - rekShown, 2100);
  // One progress position per page per chip (and per first-page pass), counted up by one,
  // ending at the total.
  ASSERT_EQ(view_->positions.size(), 17u);
  for (std::size_t i = 0; i < view_->positions.size(); ++i) {
    EXPECT_EQ(view_->positions[i], static_cast<std::int32_t>(i + 1));
  }
  EXPECT_EQ(run_->progressSteps, static_cast<std::int32_t>(view_->positions.size()));
  for (const char* chip : {"master", "slave1", "slave2"}) {
    EXPECT_EQ(FlashOf(chip), firmware_) << chip;
  }
}

// The page total against the progress steps the library really reports: a run that
// programmed everything ends exactly at its total, and no count passes it.
TEST_F(UpdateWorkerTest, TheTotalIsEveryStepTheLibraryReports) {
  struct Row {
    const char* name;
    std::string scenario;
    int interfaceType;
    bool viaBridge;
    int pid;
    bool master;
    int bootCodePages;  // 0: no boot-code phase
    int firmwarePages;
    std::int32_t total;
  };
  const std::string usb =
      "[scenario]\ndevice = usb\n[usb]\nproduct_id = 0x0C10\n[master]\naddress = 0x20\n"
      "[slave1]\naddress = 0x22\n[slave2]\naddress = 0x24\n";
  const std::string i2c = flashlink::testing::BridgeScenario("i2c");
  const std::string spi = flashlink::testing::BridgeScenario("spi");
  const Row rows[] = {
      {"I2cFirmware", i2c, 2, true, 0, true, 0, 4, 4 * 3 + 1},
      {"I2cBootCodeAndFirmware", i2c, 2, true, 0, true, 2, 3, (2 * 3 + 1) + (3 * 3 + 1)},
      {"I2cWithoutMaster", i2c, 2, true, 0, false, 0, 3, 3 * 2},
      {"SpiFirmware", spi, 3, true, 0, true, 0, 248, 248 * 3},
      {"SpiBootCodeAndFirmware", spi, 3, true, 0, true, 248, 248, 2 * 248 * 3},
      {"UsbFirmware", usb, 1, false, 0x0C10, true, 0, 4, 4 * 3},
      {"UsbBootCodeAndFirmware", usb, 1, false, 0x0C10, true, 2, 3, (2 + 3) * 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start(row.scenario);
    run_->iapParam.interfaceType = row.interfaceType;
    run_->iapParam.viaBridge = row.viaBridge;
    run_->iapParam.pid = row.pid;
    run_->iapParam.masterAddr = row.master ? flashlink::testing::kMasterAddress : 0;
    PhaseSettings phases;
    phases.doBootCode = row.bootCodePages > 0;
    if (phases.doBootCode) {
      phases.bootCodePath = MakeFirmwareFile(row.bootCodePages, 9);
      phases.bootCodeWaitSeconds = 1;
    }
    phases.doFirmware = true;
    phases.firmwarePath = MakeFirmwareFile(row.firmwarePages, 7);
    ASSERT_TRUE(CountTotalPages(phases, *run_));
    EXPECT_EQ(run_->totalPages, row.total);

    RunWorker(phases);
    EXPECT_EQ(run_->result, 1);
    EXPECT_EQ(run_->progressSteps, run_->totalPages);
    ASSERT_FALSE(view_->positions.empty());
    EXPECT_EQ(view_->positions.back(), run_->totalPages);
    EXPECT_EQ(*std::max_element(view_->positions.begin(), view_->positions.end()),
              run_->totalPages);
    TearDown();
    SetUp();
  }
}

// What is programmed is what was checked: the station's file changed, replaced or removed
// after the check, before the library opens it or while it programs, changes nothing; the
// library's texts name the station's file, never its private copy.
TEST_F(UpdateWorkerTest, TheCheckedImageIsProgrammedWhateverBecomesOfTheFile) {
  // Calls `change` once: when the firmware phase's text shows (before the library opens the
  // image), or at the phase's first progress step.
  class ChangingView : public RecordingView {
   public:
    ChangingView(const RunState& run, std::vector<std::string>& log, bool midRun,
                 std::function<void()> change)
        : RecordingView(run, log), midRun_(midRun), change_(std::move(change)) {}
    void SetStatusText(const std::string& text) override {
      RecordingView::SetStatusText(text);
      if (!midRun_ && text == kFirmwareStatus) {
        Change();
      }
    }
    void LibraryMessage(const char* text, int kind) override {
      RecordingView::LibraryMessage(text, kind);
      if (midRun_ && kind == kMessageProgress) {
        Change();
      }
    }

   private:
    void Change() {
      if (change_) {
        std::exchange(change_, nullptr)();
      }
    }
    bool midRun_;
    std::function<void()> change_;
  };
  struct Row {
    const char* name;
    std::function<void(const std::string& path)> change;
  };
  const Row rows[] = {
      {"ReplacedByAShorterFile",
       [](const std::string& path) {
         ASSERT_TRUE(flashlink::sim::WriteFile(path, flashlink::sim::GenerateFirmware(1, 0, 3)));
       }},
      {"ReplacedByACopyWithABrokenLastPage",
       [](const std::string& path) {
         std::vector<std::uint8_t> copy = flashlink::sim::GenerateFirmware(4, 0, 7);
         copy.back() ^= 0xFF;
         const std::string replacement = path + ".new";
         ASSERT_TRUE(flashlink::sim::WriteFile(replacement, copy));
         std::filesystem::rename(replacement, path);
       }},
      {"Removed", [](const std::string& path) { std::filesystem::remove(path); }},
      {"Truncated", [](const std::string& path) { std::filesystem::resize_file(path, 100); }},
  };
  for (const Row& row : rows) {
    for (const bool midRun : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (midRun ? " while it programs" : " before the phase"));
      Start(flashlink::testing::BridgeScenario("i2c"));
      const std::string path = MakeFirmwareFile(4, 11);
      const std::vector<std::uint8_t> checked = firmware_;
      LoadedSettings settings;
      settings.fileRead = true;
      settings.fileState = RegularFile::State::kRead;
      settings.sectionFound = true;
      settings.phases.doFirmware = true;
      settings.phases.firmwarePath = path;
      PreflightResult check = CheckBeforeRun("IAP.ini", settings, run_->iapParam);
      ASSERT_TRUE(check.Passed()) << check.reason;
      ASSERT_EQ(SnapshotCheckedFiles(check), "");
      run_->totalPages = CheckedSteps(check, run_->iapParam);
      EXPECT_EQ(run_->totalPages, 4 * 3 + 1);

      ChangingView view(*run_, log_, midRun, [&] { row.change(path); });
      UpdateJob job{settings.phases,
                    run_.get(),
                    &view,
                    [this](std::chrono::milliseconds wait) { clock_->Sleep(wait); },
                    {}};
      UseCheckedImages(check, job);
      ASSERT_NE(job.firmware.path, path);
      EXPECT_EQ(job.firmware.pages, 4);
      UpdateWorker(&job);

      EXPECT_EQ(run_->result, 1);
      EXPECT_EQ(run_->progressSteps, run_->totalPages);
      for (const char* chip : {"master", "slave1", "slave2"}) {
        EXPECT_EQ(FlashOf(chip), checked) << chip;
      }
      EXPECT_NE(std::find(view.messages.begin(), view.messages.end(),
                          "1 Succeed to open IAP file " + path + " with 4 pages"),
                view.messages.end());
      for (const std::string& message : view.messages) {
        EXPECT_EQ(message.find(job.firmware.path), std::string::npos) << message;
      }
      EXPECT_EQ(run_->phaseFile, path);
      TearDown();
      SetUp();
    }
  }
}

TEST_F(UpdateWorkerTest, BridgeModeSetsTheBridgeUpAroundExecute) {
  for (const bool viaBridge : {true, false}) {
    SCOPED_TRACE(viaBridge ? "bridge" : "direct");
    Start(flashlink::testing::BridgeScenario("i2c"));
    run_->iapParam.viaBridge = viaBridge;
    run_->iapParam.pid = 0x0b;
    PhaseSettings phases;
    phases.doFirmware = true;
    phases.firmwarePath = MakeFirmwareFile(2);
    RunWorker(phases);
    EXPECT_EQ(run_->result, 1);

    const auto sent = Sent();
    ASSERT_FALSE(sent.empty());
    const auto power = std::count_if(sent.begin(), sent.end(), [](const auto& report) {
      return report.second.size() > 1 && report.second[1] == flashlink::POWER;
    });
    const bool helloAwaited = std::find(view_->messages.begin(), view_->messages.end(),
                                        "1 Waiting Hello...") != view_->messages.end();
    const long long afterLastReport = view_->phaseEndTimes.at(0) - sent.back().first;
    if (viaBridge) {
      EXPECT_EQ(sent.front().second[1], flashlink::POWER);  // set up before Execute
      EXPECT_EQ(power, 3);
      EXPECT_TRUE(helloAwaited);
      // The release after Execute: five reports, each given its 20 ms, on a link that
      // Execute has closed.
      EXPECT_GE(afterLastReport, 100);
    } else {
      EXPECT_EQ(power, 0);
      EXPECT_FALSE(helloAwaited);
      EXPECT_LT(afterLastReport, 100);
    }
    TearDown();
    SetUp();
  }
}

TEST_F(UpdateWorkerTest, AFailingFirmwarePhaseSkipsTheRecalibration) {
  // Page 0 of the master arrives damaged every time: judged bad five times.
  Start(flashlink::testing::BridgeScenario(
      "i2c", "", "[fault]\nkind = corrupt_page\nchip = master\npage = 0\ncount = 0\n"));
  PhaseSettings phases;
  phases.doFirmware = true;
  phases.firmwarePath = MakeFirmwareFile(2);
  phases.doRek = true;
  phases.rekDelayMs = 1000;
  RunWorker(phases);
  EXPECT_EQ(log_, (std::vector<std::string>{"status:F/W Updating...", "stop", "end"}));
  EXPECT_EQ(run_->result, kResultPageFailed);
  EXPECT_EQ(FailureText("F/W Updating...", run_->result), "F/W Updating... FAILED(-109)");
}

TEST_F(UpdateWorkerTest, AFailingConnectEndsTheRunAtOnce) {
  // A USB touch device in its normal mode: nothing answers as the bridge (0x0b).
  Start("[scenario]\ndevice = usb\n[master]\naddress = 0x20\n");
  PhaseSettings phases;
  phases.doBootCode = true;
  phases.bootCodePath = MakeFirmwareFile(2, 9);
  phases.doFirmware = true;
  phases.firmwarePath = MakeFirmwareFile(2, 7);
  phases.doRek = true;
  RunWorker(phases);
  EXPECT_EQ(log_, (std::vector<std::string>{"status:Boot Code Downloading...", "stop", "end"}));
  EXPECT_EQ(run_->result, kResultNoDevice);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Now().count(), 0);  // no bridge set-up, no wait
  EXPECT_EQ(FailureText("Boot Code Downloading...", run_->result),
            "Boot Code Downloading... FAILED(-2)");
}

TEST_F(UpdateWorkerTest, OnlyTheRecalibration) {
  Start(flashlink::testing::BridgeScenario("i2c"));
  PhaseSettings phases;
  phases.doRek = true;
  phases.rekDelayMs = 3000;
  RunWorker(phases);
  EXPECT_EQ(log_, (std::vector<std::string>{"stop", "status:ReK...", "end"}));
  EXPECT_EQ(run_->result, 1);
  EXPECT_EQ(run_->iapParam.rekMode, 1);
  EXPECT_STREQ(run_->iapParam.filePath, "");
  const auto sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_GE(sent.front().first, 3000);
  EXPECT_TRUE(view_->positions.empty());
}

TEST_F(UpdateWorkerTest, NoPhaseAtAllIsASuccess) {
  Start(flashlink::testing::BridgeScenario("i2c"));
  RunWorker(PhaseSettings{});
  EXPECT_EQ(log_, (std::vector<std::string>{"stop", "end"}));
  EXPECT_EQ(run_->result, 1);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Now().count(), 0);
}

// A chip's last page that its check did not confirm: the library passes it; the run notes
// the chip with its phase and answer, and passes too, unless the station's settings make
// it a failure: then the phase ends as kResultLastPageUnconfirmed and no later phase runs.
TEST_F(UpdateWorkerTest, AnUnconfirmedLastPageIsNotedAndFailsOnlyAStrictStation) {
  const std::string bc = "status:Boot Code Downloading...";
  const std::string wait = "status:Boot Code Updating...(Wait 1 s)";
  const std::string fw = "status:F/W Updating...";
  const std::string rek = "status:ReK...";
  // Slave 2's feedback reads: 2 pages of boot code, then 3 of firmware.
  const std::string inBootCode = "kind = replace\nskip = 1\nanswer = ec 00\n";
  const std::string inFirmware = "kind = drop\nskip = 4\ncount = 5\n";
  struct Row {
    const char* name;
    std::string fault;  // keys of slave 2's feedback fault; empty: none
    bool strict;
    std::vector<std::string> log;
    std::int32_t result;
    std::vector<UnconfirmedLastPage> unconfirmed;
  };
  const Row rows[] = {
      {"AllConfirmedStrict", "", true, {bc, wait, fw, "stop", rek, "end"}, 1, {}},
      {"BootCodeWarned",
       inBootCode,
       false,
       {bc, wait, fw, "stop", rek, "end"},
       1,
       {{Phase::kBootCode, "slave 2", "EC 00"}}},
      {"BootCodeStrict",
       inBootCode,
       true,
       {bc, "stop", "end"},
       kResultLastPageUnconfirmed,
       {{Phase::kBootCode, "slave 2", "EC 00"}}},
      {"FirmwareWarned",
       inFirmware,
       false,
       {bc, wait, fw, "stop", rek, "end"},
       1,
       {{Phase::kFirmware, "slave 2", "timeout"}}},
      {"FirmwareStrict",
       inFirmware,
       true,
       {bc, wait, fw, "stop", "end"},
       kResultLastPageUnconfirmed,
       {{Phase::kFirmware, "slave 2", "timeout"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start(flashlink::testing::BridgeScenario(
        "i2c", "",
        row.fault.empty() ? "" : "[fault]\ncommand = feedback\nchip = slave2\n" + row.fault));
    PhaseSettings phases;
    phases.doBootCode = true;
    phases.bootCodePath = MakeFirmwareFile(2, 9);
    phases.bootCodeWaitSeconds = 1;
    phases.doFirmware = true;
    phases.firmwarePath = MakeFirmwareFile(3, 7);
    phases.doRek = true;
    phases.rekDelayMs = 100;
    view_ = std::make_unique<RecordingView>(*run_, log_);
    UpdateJob job{phases,
                  run_.get(),
                  view_.get(),
                  [this](std::chrono::milliseconds pause) { clock_->Sleep(pause); },
                  {}};
    job.lastPageMustConfirm = row.strict;
    EXPECT_EQ(UpdateWorker(&job), 1u);
    EXPECT_EQ(log_, row.log);
    EXPECT_EQ(run_->result, row.result);
    EXPECT_EQ(view_->resultAtEnd, row.result);
    EXPECT_EQ(run_->unconfirmedLastPages, row.unconfirmed);
    // The view heard the library's notice as it is.
    const auto notices = std::count_if(
        view_->messages.begin(), view_->messages.end(),
        [](const std::string& message) { return message.starts_with("2 Last page of slave 2 "); });
    EXPECT_EQ(notices, static_cast<std::ptrdiff_t>(row.unconfirmed.size()));
    log_.clear();
    TearDown();
    SetUp();
  }
  EXPECT_STREQ(ResultName(kResultLastPageUnconfirmed), "LAST_PAGE_UNCONFIRMED");
}

// The program reads the library's notice through the one text they share.
TEST(UpdateWorkerMessages, TheLastPageNoticeIsReadFromTheLibrarysText) {
  char text[128];
  std::snprintf(text, sizeof text, kFlashlinkLastPageUnconfirmed, "slave 1", "00 00");
  const std::optional<UnconfirmedLastPage> page = ParseLastPageUnconfirmed(text, kMessageNotice);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->chip, "slave 1");
  EXPECT_EQ(page->answer, "00 00");
  EXPECT_FALSE(ParseLastPageUnconfirmed(text, kMessageError).has_value());
  EXPECT_FALSE(ParseLastPageUnconfirmed("Last page of ", kMessageNotice).has_value());
  EXPECT_FALSE(
      ParseLastPageUnconfirmed("WRITE_PAGE_ACK_TIMEOUT_AND_RETRY", kMessageNotice).has_value());
}

}  // namespace
}  // namespace burnbox
