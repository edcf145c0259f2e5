// The screen of both windows, decided once without any toolkit: for each state of a run or a
// loop (refused, waiting for a unit, a unit started and ended, passed, passed with a warning,
// failed, the loop stopped or ended) the status line and its colour, the lines beneath it,
// the counts, whether the window may be closed now and whether it ends itself, what it says
// on the terminal, and the program's exit status. The Qt window and the Win32 dialog turn a
// Screen into their controls; a field left empty leaves the control as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Flashlink.h"
#include "app/run/failure_advice.h"
#include "app/run/run_state.h"
#include "app/station/unit_watch.h"

namespace burnbox {

// The status line of a run that passed with a chip's last page unconfirmed by its check
// answer; the chips and their answers are beneath it, and the window stays until the user
// closes it.
inline constexpr char kLastPageWarningStatus[] = "Passed: last page not confirmed";

// The production loop's status lines: waiting for the next board (on its arrival, for the
// operator's key, or for the next unit's scanned label), a unit that passed, until it is
// removed (or the next key, or the next scan), and a scan that starts no unit.
inline constexpr char kWaitingForArrivalStatus[] = "Waiting for the next board...";
inline constexpr char kWaitingForKeyStatus[] = "Connect the next board, then press Enter";
inline constexpr char kWaitingForScanStatus[] = "Scan the next unit's label";
inline constexpr char kUnitPassedStatus[] = "PASS - remove the board";
inline constexpr char kUnitPassedKeyStatus[] = "PASS - change the board, then press Enter";
inline constexpr char kUnitPassedScanStatus[] = "PASS - scan the next unit's label";
inline constexpr char kScanRefusedStatus[] = "Scan refused - scan again";

// The counts beneath the status line in the loop: "Passed 2, failed 1, yield 66.7%, 412
// units/h".
std::string CountsLine(const LoopCounts& counts, std::int64_t elapsedMs);
// The same with the unit's label before it while the unit runs and with its result: "Unit
// SN-0042 | Passed 2, ..."; the plain counts for a unit without a label of its own (a touch
// device's id is its serial number).
std::string UnitCountsLine(const UnitDevice& unit, const LoopCounts& counts,
                           std::int64_t elapsedMs);

// Whether a window ends itself.
enum class SelfClose {
  kNo,
  kAtOnce,
  kAfterDelay,  // the window's close delay (a second) after a successful single run
};

// The colours a window paints in, by what they mean.
enum class ColourRole {
  kRunning,  // blue: a run, or the wait for one
  kFailed,   // red
  kWarning,  // amber: a pass with a warning
  kPassed,   // green: a unit of the loop that passed
};

// A colour role's red, green and blue, the same in both windows.
struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
};
Rgb RgbOf(ColourRole role);

struct Screen {
  std::optional<std::string> status;
  std::optional<ColourRole> statusColour;
  // The lines beneath the status line (beneath the counts in the loop); empty: hidden.
  std::optional<std::vector<std::string>> detail;
  ColourRole detailColour = ColourRole::kFailed;
  std::optional<std::string> counts;
  // The end was handled, or nothing runs: Close, Esc and Enter may end the window. False
  // while a chip may be half programmed.
  std::optional<bool> mayClose;
  // The close box and the Close item: usable or not.
  std::optional<bool> closeBox;
  SelfClose closesItself = SelfClose::kNo;
  // Lines for whoever started the program from a terminal, each after "burnbox: ".
  std::vector<std::string> said;

  bool operator==(const Screen&) const = default;
};

// The check before the run refused it (or the window's own arguments): red, the reason
// beneath, Close usable.
Screen RefusedScreen(const std::string& reason);

// A loop waits for its next unit: before the first, and once the last has gone.
Screen WaitingScreen(LoopTrigger trigger, const LoopCounts& counts, std::int64_t elapsedMs);

// A unit of the loop starts: blue, nothing beneath, not to be closed until its end; a
// scanned unit's label beside the counts as they stood (`counts`, `elapsedMs`).
Screen UnitStartScreen(const UnitDevice& unit, const LoopCounts& counts, std::int64_t elapsedMs);

// A unit of the loop has ended and is counted.
Screen UnitEndScreen(const UnitDevice& unit, ResultCode result, const LoopCounts& counts,
                     std::int64_t elapsedMs);

// A scanned label that starts no unit (not a label of this station, or passed before): amber,
// since no unit failed, the label and the reason beneath; the loop waits for the next scan.
Screen ScanRefusedScreen(const std::string& label, const std::string& reason);

// The loop cannot go on: red, the reason beneath, Close usable.
Screen LoopStoppedScreen(const std::string& reason);

// The loop ended as asked; `bySignal`: on a stop signal, and the window then ends itself.
Screen LoopEndedScreen(const LoopCounts& counts, std::int64_t elapsedMs, bool bySignal);

// What the run's end shows. `phaseText`: the status line as the run left it (the phase that
// ran last); the worker waits in its end call, so the run's notes are there to read.
struct RunEnd {
  LoopTrigger trigger = LoopTrigger::kNone;
  ResultCode result = 0;
  std::string phaseText;
  std::vector<UnconfirmedLastPage> unconfirmed;
  LibraryErrors errors;
  std::string phaseFile;
};
Screen EndScreen(const RunEnd& end);

// What the operator's Enter does.
enum class EnterKey {
  kIgnoredWhileRunning,  // a chip may be half programmed
  kNextUnit,             // the key loop: the next board is on the cable
  kEndsScan,             // the scanning loop: it ends the label typed, as a CR (WindowLoop::Typed)
  kIgnoredInLoop,        // Enter never closes the station's window
  kClose,
};
EnterKey OnEnter(LoopTrigger trigger, bool mayClose);

// Whether the window hands what is typed into it to its loop (WindowLoop::Typed): in the
// scanning loop, where a scanner types each label and its ending (Enter, or Tab) as a
// keyboard does. Every character then goes to the loop, Tab and Enter too, which must neither
// move the focus nor close the window; Esc keeps its meaning.
bool TakesTypedText(LoopTrigger trigger);

// The program's exit status once the window has ended: the refusal's when the run never
// started (`refusalStatus` above 0); in the loop 0, or the status of a loop that could not go
// on; otherwise the run's result's magnitude (0 on success).
int ScreenExitStatus(int refusalStatus, LoopTrigger trigger, int loopStatus, ResultCode result);

}  // namespace burnbox
