// The update worker: which phases run, in which order, with which status texts and waits,
// and what ends up in run.result. First with a scripted library, for the exact order of the
// library calls; then with the real library against the simulator on the virtual clock.
#include "app/update_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/page_count.h"
#include "app/progress_text.h"
#include "app/run_state.h"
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
