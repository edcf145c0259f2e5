// What both windows show, decided without a toolkit: one table of states and triggers, each
// with the screen it gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/run/exit_status.h"
#include "app/run/update_worker.h"
#include "app/screen/screen.h"
#include "app/screen/window_program.h"
#include "app/station/production_loop.h"

namespace burnbox {
namespace {

using Lines = std::vector<std::string>;

// Builds screens from made-up units, counts and run ends, and compares them field by field with
// the expected ones, with no window and no device. The first test covers what is shown for each
// state; the later ones cover the colours, the exit status, the Enter key, the choice of loop and
// the window's arguments. Each is a table walked by one loop, so a new case is normally a new row.
// Ended and this unconfirmed page supply the run ends that EndScreen turns into screens.
const UnconfirmedLastPage kSlave2{Phase::kFirmware, "slave 2", "EC 00"};

// Makes the end of a run as EndScreen takes it. The phase text is what a failed status is built
// from: with result -109 it becomes "F/W Updating... FAILED(-109)".
RunEnd Ended(LoopTrigger trigger, ResultCode result, std::vector<UnconfirmedLastPage> pages = {}) {
  RunEnd end;
  end.trigger = trigger;
  end.result = result;
  end.phaseText = "F/W Updating...";
  end.unconfirmed = std::move(pages);
  end.phaseFile = "IAP/fw.bin";
  // A result of 1 is a pass; zero or below counts as a failure here and gets a noted error, so
  // that the failure screen has more to tell than the unconfirmed pages.
  if (result <= 0) {
    end.errors.Note("Write Page 3 failed 5, ACK=EC 00", kMessageError);
  }
  return end;
}

// The parts of a screen that the table spells out.
struct Shown {
  // Left empty, it means that the screen must leave its status unset too, since the two optionals
  // are compared as they are. The same holds for the colour, the counts, mayClose and closeBox.
  std::optional<std::string> status;
  std::optional<ColourRole> colour;
  // Left empty, it skips the check of the detail, unlike the fields around it. Lines{} is not the
  // same: it demands a detail that is set and has no lines.
  std::optional<Lines> detail;
  // Compared only when `detail` is given; in rows without one it merely fills the place.
  ColourRole detailColour;
  std::optional<std::string> counts;
  std::optional<bool> mayClose;
  std::optional<bool> closeBox;
  SelfClose closes;
  // Left empty, it skips the check, so a row cannot demand that a screen says nothing.
  Lines said;
};

TEST(Screen, EachStateAndTriggerShowsItsScreen) {
  // Follows from the two values below: one pass among two units is 50.0%, and two units in one
  // hour are 2 units/h. Change the counts or the time and this text must change with them.
  const std::string kCounts = "Passed 1, failed 1, yield 50.0%, 2 units/h";
  const LoopCounts counts{1, 1};
  // In milliseconds: 60 x 60 x 1000.
  const std::int64_t hour = 3600000;
  // Has no fifth value, the unit's id, so its screens show the serial number and port but no
  // label.
  const UnitDevice unit{3, "/dev/hidraw3", "UNIT-3", "1-1.4"};
  // The id differs from the serial number, so it counts as a scanned label and is put in front of
  // the counts.
  const UnitDevice scanned{3, "/dev/hidraw3", "BRIDGE-1", "1-1.4", "SN-0042"};
  // The id equals the serial number, so it must not be shown as a label: the end screen gives the
  // bare counts.
  const UnitDevice touch{3, "/dev/hidraw3", "TOUCH-3", "1-1.4", "TOUCH-3"};
  // The detail starts with a capital although the reason is passed in as "the firmware file is
  // missing"; the said lines keep the small letter after their prefix.
  const Lines refusal = {"The firmware file is missing",
                         "Nothing was programmed: no device was touched."};
  // Put together from the parts of kSlave2: its phase, its chip's name and its answer. The said
  // line is this same text after "warning: ".
  const Lines warning = {"Last page of slave 2 not confirmed (firmware phase, answer EC 00)"};
  struct Row {
    const char* name;
    Screen screen;
    Shown shown;
  };
  // The values of a row follow the order of the fields in Shown. In the refused scan the label is
  // written as two literals, because a hex escape takes in every hex digit after it and would
  // swallow the "42"; the screen must show such bytes as \x01 and \xFF. A pass closes the window
  // by itself only in a single run without a warning, and after a delay; the loop ended by a
  // signal closes at once. The failed run leaves its detail and said lines empty, as they are
  // checked after the loop.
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
      {"waiting for a scan",
       WaitingScreen(LoopTrigger::kScan, counts, hour),
       {kWaitingForScanStatus,
        ColourRole::kRunning,
        Lines{},
        ColourRole::kFailed,
        kCounts,
        true,
        true,
        SelfClose::kNo,
        {"waiting for the next unit's label"}}},
      {"a unit starts",
       UnitStartScreen(unit, counts, hour),
       {{},
        ColourRole::kRunning,
        Lines{},
        ColourRole::kFailed,
        {},
        false,
        false,
        SelfClose::kNo,
        {"unit 3: serial UNIT-3 port 1-1.4 /dev/hidraw3"}}},
      {"a scanned unit starts: its label beside the counts",
       UnitStartScreen(scanned, counts, hour),
       {{},
        ColourRole::kRunning,
        Lines{},
        ColourRole::kFailed,
        "Unit SN-0042 | " + kCounts,
        false,
        false,
        SelfClose::kNo,
        {"unit 3: label SN-0042 serial BRIDGE-1 port 1-1.4 /dev/hidraw3"}}},
      {"a scanned unit ends",
       UnitEndScreen(scanned, 1, counts, hour),
       {{},
        {},
        {},
        ColourRole::kFailed,
        "Unit SN-0042 | " + kCounts,
        {},
        {},
        SelfClose::kNo,
        {"unit 3: PASS | Unit SN-0042 | " + kCounts}}},
      {"a touch device's id is its serial number, no label",
       UnitEndScreen(touch, 1, counts, hour),
       {{},
        {},
        {},
        ColourRole::kFailed,
        kCounts,
        {},
        {},
        SelfClose::kNo,
        {"unit 3: PASS | " + kCounts}}},
      {"a scan refused: amber, no unit failed",
       ScanRefusedScreen("SN-\x01"
                         "42\xff",
                         "the label holds a control character"),
       {kScanRefusedStatus,
        ColourRole::kWarning,
        Lines{"Label \"SN-\\x0142\\xFF\": the label holds a control character"},
        ColourRole::kWarning,
        {},
        true,
        true,
        SelfClose::kNo,
        {"scan \"SN-\\x0142\\xFF\" refused: the label holds a control character"}}},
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
      {"a unit passed on a scan",
       EndScreen(Ended(LoopTrigger::kScan, 1)),
       {kUnitPassedScanStatus,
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
    // Waiting and unit start screens give an empty list here, which clears the lines of the unit
    // before; unit end screens have no expectation and are passed over.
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
  // Must be fatal: the lines below dereference the optional, and without a value that would be
  // undefined behaviour.
  ASSERT_TRUE(failed.detail);
  // One line for the unconfirmed page and at least one for the noted error. The exact number is
  // left open, so the advice may grow without breaking this test.
  ASSERT_GE(failed.detail->size(), 2u);
  EXPECT_EQ(failed.detail->front(), warning[0]);
  EXPECT_EQ(failed.said.front(), "F/W Updating... FAILED(-109)");
  // Leaves out the first said line, the status, and expects the rest to equal the detail line for
  // line, in the same order.
  EXPECT_EQ(Lines(failed.said.begin() + 1, failed.said.end()), *failed.detail);
  // The colour is that of the failure even though the first line is a warning, which on a passed
  // run would be shown in kWarning.
  EXPECT_EQ(failed.detailColour, ColourRole::kFailed);
}

// The colours of the roles, painted the same by both windows.
TEST(Screen, EachColourRoleHasItsColour) {
  // Turns a colour into a vector, so that one comparison covers all three parts and a mismatch
  // prints them together.
  const auto rgb = [](ColourRole role) {
    const Rgb colour = RgbOf(role);
    return std::vector<int>{colour.red, colour.green, colour.blue};
  };
  EXPECT_EQ(rgb(ColourRole::kRunning), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(rgb(ColourRole::kFailed), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(rgb(ColourRole::kWarning), (std::vector<int>{176, 96, 0}));
  EXPECT_EQ(rgb(ColourRole::kPassed), (std::vector<int>{0, 150, 0}));
}

// The order of precedence: a refusal decides first; without one, a loop gives its own status, and
// only a single run gives its result. So -109 becomes 109 with kNone but 0 with kArrival, where
// the loop's status is 0.
TEST(Screen, TheExitStatusIsTheRefusalsTheLoopsOrTheRuns) {
  struct Row {
    // 0 means that nothing was refused.
    int refusal;
    LoopTrigger trigger;
    int loopStatus;
    // A passed run has the result 1 but the exit status 0, so the result cannot be handed on
    // unchanged.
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

TEST(Screen, EnterClosesASingleRunsWindowStartsTheKeyLoopsNextUnitOrEndsAScan) {
  struct Row {
    LoopTrigger trigger;
    // False while a unit is being programmed. It outranks the trigger: the rows with false expect
    // the key to be ignored for a single run, the key loop and the scanning loop alike.
    bool mayClose;
    EnterKey key;
  };
  // On arrival Enter does nothing between units either, since there the next board is the trigger,
  // and the answer differs from the one given during a run.
  const Row rows[] = {
      {LoopTrigger::kNone, false, EnterKey::kIgnoredWhileRunning},
      {LoopTrigger::kKey, false, EnterKey::kIgnoredWhileRunning},
      {LoopTrigger::kNone, true, EnterKey::kClose},
      {LoopTrigger::kKey, true, EnterKey::kNextUnit},
      {LoopTrigger::kArrival, true, EnterKey::kIgnoredInLoop},
      {LoopTrigger::kScan, true, EnterKey::kEndsScan},
      {LoopTrigger::kScan, false, EnterKey::kIgnoredWhileRunning},
  };
  for (const Row& row : rows) {
    // The same key on the same screen state means different things per loop, so the window has to
    // pass its trigger and not only whether it may close.
    EXPECT_EQ(OnEnter(row.trigger, row.mayClose), row.key);
    // Only the scanning loop takes what is typed into the window.
    EXPECT_EQ(TakesTypedText(row.trigger), row.trigger == LoopTrigger::kScan);
  }
}

// The loop a window runs, or why its run never starts.
TEST(Screen, AWindowStartsTheLoopAskedForOrRefuses) {
  struct Row {
    // Whether the check before the run succeeded. A failed check outranks the other refusals: the
    // last row also lacks the record that a scan needs, yet gives kExitConfig and the check's own
    // reason.
    bool passed;
    // The loop switch of the settings. It only matters when no loop was asked for, and then means
    // kArrival; with kKey asked for, kKey wins.
    bool settingsLoop;
    LoopTrigger asked;
    const char* record;
    // What the window must run. A refused start has kNone here whatever was asked for, so the
    // trigger alone does not tell a refusal from a single run; the status does.
    LoopTrigger trigger;
    int refusal;
    std::string reason;
  };
  const Row rows[] = {
      {true, false, LoopTrigger::kNone, "", LoopTrigger::kNone, 0, ""},
      {true, true, LoopTrigger::kNone, "", LoopTrigger::kArrival, 0, ""},
      {true, true, LoopTrigger::kKey, "/r.jsonl", LoopTrigger::kKey, 0, ""},
      {true, false, LoopTrigger::kScan, "/r.jsonl", LoopTrigger::kScan, 0, ""},
      {true, false, LoopTrigger::kNone, "/r.jsonl", LoopTrigger::kNone, kExitUsage,
       kRecordWithoutLoopReason},
      // The scanning loop keeps its passed labels beside the record, as the console's does.
      {true, true, LoopTrigger::kScan, "", LoopTrigger::kNone, kExitUsage, kScanNeedsRecord},
      {false, true, LoopTrigger::kKey, "", LoopTrigger::kNone, kExitConfig, "the reason"},
      {false, false, LoopTrigger::kScan, "", LoopTrigger::kNone, kExitConfig, "the reason"},
  };
  for (const Row& row : rows) {
    // Made afresh for each row, so a failed check cannot carry over. Left as it is made, it counts
    // as a check that passed.
    PreparedRun prepared;
    prepared.loop = row.settingsLoop;
    if (!row.passed) {
      prepared.check.exitStatus = kExitConfig;
      prepared.check.reason = "the reason";
    }
    const WindowStart start = StartOf(prepared, row.asked, row.record);
    EXPECT_EQ(start.trigger, row.trigger);
    EXPECT_EQ(start.refusalStatus, row.refusal);
    EXPECT_EQ(start.refusal, row.reason);
  }
}

// A window's own arguments: its loop, its record, its figures, the station file and the
// operator, each taken out of the arguments; the files made absolute from the folder the
// program was started in.
TEST(Screen, AWindowTakesItsLoopRecordStationAndOperator) {
  // Works out the expected path from the folder the test itself runs in, so the rows hold wherever
  // it is started.
  const auto absolute = [](const std::string& file) {
    return std::filesystem::absolute(file).string();
  };
  struct Row {
    // Options come both as "--record units.jsonl" and as "--station=st.ini", before and after the
    // firmware file, to show that neither the form nor the place matters.
    std::vector<std::string> arguments;
    LoopTrigger loop;
    std::string record;
    std::string station;
    std::string operatorName;
    // Empty when the arguments were understood. In the rows with an error the other fields keep
    // their empty values.
    std::string error;
    // Stands last and has a default, so that rows without a figures' file can end at the error.
    std::string metrics = {};
  };
  // A missing value is tried in two ways: an option at the very end of the list, and "--operator="
  // with nothing behind the sign. Both must give the "needs" message rather than an empty name or
  // file.
  const Row rows[] = {
      {{"--loop=scan", "--record", "units.jsonl", "--station", "line3.ini", "--operator",
        "Ada Lovelace", "--metrics", "line3.prom", "fw.bin"},
       LoopTrigger::kScan,
       absolute("units.jsonl"),
       absolute("line3.ini"),
       "Ada Lovelace",
       "",
       absolute("line3.prom")},
      {{"--station=st.ini", "--operator=Bo", "--loop=key", "--metrics=st.prom", "fw.bin"},
       LoopTrigger::kKey,
       "",
       absolute("st.ini"),
       "Bo",
       "",
       absolute("st.prom")},
      {{"--loop=often", "fw.bin"},
       LoopTrigger::kNone,
       "",
       "",
       "",
       "--loop takes arrival, key or scan, not 'often'"},
      {{"fw.bin", "--station"}, LoopTrigger::kNone, "", "", "", "--station needs the station file"},
      {{"--operator=", "fw.bin"},
       LoopTrigger::kNone,
       "",
       "",
       "",
       "--operator needs the operator's name"},
      {{"fw.bin", "--metrics"},
       LoopTrigger::kNone,
       "",
       "",
       "",
       "--metrics needs the figures' file"},
  };
  for (const Row& row : rows) {
    // A copy, because TakeWindowArguments removes what it understands from the list it is given,
    // and the row is const.
    std::vector<std::string> arguments = row.arguments;
    // Printed before the call, so a failure shows the arguments as they were given and not what
    // was left of them.
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const WindowArguments asked = TakeWindowArguments(arguments);
    EXPECT_EQ(asked.loop, row.loop);
    EXPECT_EQ(asked.recordFile, row.record);
    EXPECT_EQ(asked.metricsFile, row.metrics);
    EXPECT_EQ(asked.stationFile, row.station);
    EXPECT_EQ(asked.operatorName, row.operatorName);
    EXPECT_EQ(asked.error, row.error);
    // Only the firmware file may remain, even after an error: a faulty option and its value, such
    // as "--loop=often", are taken out as well and cannot be mistaken for a file later.
    EXPECT_EQ(arguments, std::vector<std::string>{"fw.bin"});
  }
}

}  // namespace
}  // namespace burnbox
