// What both windows show, decided without a toolkit: one table of states and triggers, each
// with the screen it gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run/exit_status.h"
#include "app/run/update_worker.h"
#include "app/screen/screen.h"
#include "app/screen/window_program.h"

namespace burnbox {
namespace {

using Lines = std::vector<std::string>;

const UnconfirmedLastPage kSlave2{Phase::kFirmware, "slave 2", "EC 00"};

RunEnd Ended(LoopTrigger trigger, ResultCode result, std::vector<UnconfirmedLastPage> pages = {}) {
  RunEnd end;
  end.trigger = trigger;
  end.result = result;
  end.phaseText = "F/W Updating...";
  end.unconfirmed = std::move(pages);
  end.phaseFile = "IAP/fw.bin";
  if (result <= 0) {
    end.errors.Note("Write Page 3 failed 5, ACK=EC 00", kMessageError);
  }
  return end;
}

// The parts of a screen that the table spells out.
struct Shown {
  std::optional<std::string> status;
  std::optional<ColourRole> colour;
  std::optional<Lines> detail;
  ColourRole detailColour;
  std::optional<std::string> counts;
  std::optional<bool> mayClose;
  std::optional<bool> closeBox;
  SelfClose closes;
  Lines said;
};

TEST(Screen, EachStateAndTriggerShowsItsScreen) {
  const std::string kCounts = "Passed 1, failed 1, yield 50.0%, 2 units/h";
  const LoopCounts counts{1, 1};
  const std::int64_t hour = 3600000;
  const UnitDevice unit{3, "/dev/hidraw3", "UNIT-3", "1-1.4"};
  const Lines refusal = {"The firmware file is missing",
                         "Nothing was programmed: no device was touched."};
  const Lines warning = {"Last page of slave 2 not confirmed (firmware phase, answer EC 00)"};
  struct Row {
    const char* name;
    Screen screen;
    Shown shown;
  };
  const Row rows[] = {
      {"refused",
       RefusedScreen("the firmware file is missing"),
       {kSetupFailedStatus,
        ColourRole::kFailed,
        refusal,
        ColourRole::kFailed,
        {},
        true,
        true,
        SelfClose::kNo,
        {"setup error: the firmware file is missing",
         "Nothing was programmed: no device was touched."}}},
      {"waiting on arrival",
       WaitingScreen(LoopTrigger::kArrival, counts, hour),
       {kWaitingForArrivalStatus,
        ColourRole::kRunning,
        Lines{},
        ColourRole::kFailed,
        kCounts,
        true,
        true,
        SelfClose::kNo,
        {"waiting for the next board"}}},
      {"waiting for the key",
       WaitingScreen(LoopTrigger::kKey, counts, hour),
       {kWaitingForKeyStatus,
        ColourRole::kRunning,
        Lines{},
        ColourRole::kFailed,
        kCounts,
        true,
        true,
        SelfClose::kNo,
        {"waiting for the next board"}}},
      {"a unit starts",
       UnitStartScreen(unit),
       {{},
        ColourRole::kRunning,
        Lines{},
        ColourRole::kFailed,
        {},
        false,
        false,
        SelfClose::kNo,
        {"unit 3: serial UNIT-3 port 1-1.4 /dev/hidraw3"}}},
      {"a unit ends",
       UnitEndScreen(unit, -109, counts, hour),
       {{},
        {},
        {},
        ColourRole::kFailed,
        kCounts,
        {},
        {},
        SelfClose::kNo,
        {"unit 3: FAIL -109 | " + kCounts}}},
      {"the loop stopped",
       LoopStoppedScreen("the firmware file is missing"),
       {kSetupFailedStatus,
        ColourRole::kFailed,
        refusal,
        ColourRole::kFailed,
        {},
        true,
        true,
        SelfClose::kNo,
        {"the loop stopped: the firmware file is missing"}}},
      {"the loop ended",
       LoopEndedScreen(counts, hour, false),
       {{},
        {},
        {},
        ColourRole::kFailed,
        {},
        {},
        {},
        SelfClose::kNo,
        {"the loop ended: " + kCounts}}},
      {"the loop ended on a signal",
       LoopEndedScreen(counts, hour, true),
       {{},
        {},
        {},
        ColourRole::kFailed,
        {},
        true,
        {},
        SelfClose::kAtOnce,
        {"the loop ended (stopped by a signal): " + kCounts}}},
      {"a single run passed",
       EndScreen(Ended(LoopTrigger::kNone, 1)),
       {{},
        {},
        {},
        ColourRole::kFailed,
        {},
        true,
        {},
        SelfClose::kAfterDelay,
        {"the update succeeded"}}},
      {"a unit passed on arrival",
       EndScreen(Ended(LoopTrigger::kArrival, 1)),
       {kUnitPassedStatus,
        ColourRole::kPassed,
        {},
        ColourRole::kFailed,
        {},
        true,
        true,
        SelfClose::kNo,
        {"the update succeeded"}}},
      {"a unit passed on the key",
       EndScreen(Ended(LoopTrigger::kKey, 1)),
       {kUnitPassedKeyStatus,
        ColourRole::kPassed,
        {},
        ColourRole::kFailed,
        {},
        true,
        true,
        SelfClose::kNo,
        {"the update succeeded"}}},
      {"a single run passed with a warning",
       EndScreen(Ended(LoopTrigger::kNone, 1, {kSlave2})),
       {kLastPageWarningStatus,
        ColourRole::kWarning,
        warning,
        ColourRole::kWarning,
        {},
        true,
        true,
        SelfClose::kNo,
        {"the update succeeded", "warning: " + warning[0]}}},
      {"a unit passed with a warning",
       EndScreen(Ended(LoopTrigger::kArrival, 1, {kSlave2})),
       {kLastPageWarningStatus,
        ColourRole::kWarning,
        warning,
        ColourRole::kWarning,
        {},
        true,
        true,
        SelfClose::kNo,
        {"the update succeeded", "warning: " + warning[0]}}},
      {"a run failed",
       EndScreen(Ended(LoopTrigger::kNone, -109, {kSlave2})),
       {"F/W Updating... FAILED(-109)",
        ColourRole::kFailed,
        {},
        ColourRole::kFailed,
        {},
        true,
        true,
        SelfClose::kNo,
        {}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Screen& screen = row.screen;
    const Shown& shown = row.shown;
    EXPECT_EQ(screen.status, shown.status);
    EXPECT_EQ(screen.statusColour, shown.colour);
    if (shown.detail) {
      EXPECT_EQ(screen.detail, shown.detail);
      EXPECT_EQ(screen.detailColour, shown.detailColour);
    }
    EXPECT_EQ(screen.counts, shown.counts);
    EXPECT_EQ(screen.mayClose, shown.mayClose);
    EXPECT_EQ(screen.closeBox, shown.closeBox);
    EXPECT_EQ(screen.closesItself, shown.closes);
    if (!shown.said.empty()) {
      EXPECT_EQ(screen.said, shown.said);
    }
  }
  // A failure's lines: the unconfirmed last pages first, then the library's advice; the
  // terminal gets the status and the same lines.
  const Screen failed = EndScreen(Ended(LoopTrigger::kKey, -109, {kSlave2}));
  ASSERT_TRUE(failed.detail);
  ASSERT_GE(failed.detail->size(), 2u);
  EXPECT_EQ(failed.detail->front(), warning[0]);
  EXPECT_EQ(failed.said.front(), "F/W Updating... FAILED(-109)");
  EXPECT_EQ(Lines(failed.said.begin() + 1, failed.said.end()), *failed.detail);
  EXPECT_EQ(failed.detailColour, ColourRole::kFailed);
}

// The colours of the roles, painted the same by both windows.
TEST(Screen, EachColourRoleHasItsColour) {
  const auto rgb = [](ColourRole role) {
    const Rgb colour = RgbOf(role);
    return std::vector<int>{colour.red, colour.green, colour.blue};
  };
  EXPECT_EQ(rgb(ColourRole::kRunning), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(rgb(ColourRole::kFailed), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(rgb(ColourRole::kWarning), (std::vector<int>{176, 96, 0}));
  EXPECT_EQ(rgb(ColourRole::kPassed), (std::vector<int>{0, 150, 0}));
}

TEST(Screen, TheExitStatusIsTheRefusalsTheLoopsOrTheRuns) {
  struct Row {
    int refusal;
    LoopTrigger trigger;
    int loopStatus;
    ResultCode result;
    int status;
  };
  const Row rows[] = {
      {kExitConfig, LoopTrigger::kNone, 0, 0, kExitConfig},
      {kExitUsage, LoopTrigger::kArrival, 0, 0, kExitUsage},
      {0, LoopTrigger::kNone, 0, 1, 0},
      {0, LoopTrigger::kNone, 0, -109, 109},
      {0, LoopTrigger::kArrival, 0, -109, 0},  // the units' results are theirs
      {0, LoopTrigger::kKey, kExitCannotCreate, 1, kExitCannotCreate},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ScreenExitStatus(row.refusal, row.trigger, row.loopStatus, row.result), row.status);
  }
}

TEST(Screen, EnterClosesASingleRunsWindowAndStartsTheKeyLoopsNextUnit) {
  struct Row {
    LoopTrigger trigger;
    bool mayClose;
    EnterKey key;
  };
  const Row rows[] = {
      {LoopTrigger::kNone, false, EnterKey::kIgnoredWhileRunning},
      {LoopTrigger::kKey, false, EnterKey::kIgnoredWhileRunning},
      {LoopTrigger::kNone, true, EnterKey::kClose},
      {LoopTrigger::kKey, true, EnterKey::kNextUnit},
      {LoopTrigger::kArrival, true, EnterKey::kIgnoredInLoop},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(OnEnter(row.trigger, row.mayClose), row.key);
  }
}

// The loop a window runs, or why its run never starts.
TEST(Screen, AWindowStartsTheLoopAskedForOrRefuses) {
  struct Row {
    bool passed;
    bool settingsLoop;
    LoopTrigger asked;
    const char* record;
    LoopTrigger trigger;
    int refusal;
  };
  const Row rows[] = {
      {true, false, LoopTrigger::kNone, "", LoopTrigger::kNone, 0},
      {true, true, LoopTrigger::kNone, "", LoopTrigger::kArrival, 0},
      {true, true, LoopTrigger::kKey, "/r.jsonl", LoopTrigger::kKey, 0},
      {true, false, LoopTrigger::kNone, "/r.jsonl", LoopTrigger::kNone, kExitUsage},
      {false, true, LoopTrigger::kKey, "", LoopTrigger::kNone, kExitConfig},
  };
  for (const Row& row : rows) {
    PreparedRun prepared;
    prepared.loop = row.settingsLoop;
    if (!row.passed) {
      prepared.check.exitStatus = kExitConfig;
      prepared.check.reason = "the reason";
    }
    const WindowStart start = StartOf(prepared, row.asked, row.record);
    EXPECT_EQ(start.trigger, row.trigger);
    EXPECT_EQ(start.refusalStatus, row.refusal);
    EXPECT_EQ(start.refusal, row.refusal == kExitUsage    ? kRecordWithoutLoopReason
                             : row.refusal == kExitConfig ? "the reason"
                                                          : "");
  }
}

}  // namespace
}  // namespace burnbox
