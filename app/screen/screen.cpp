/*
 * Turns each state of a run or loop into a Screen value and touches no control itself. Most
 * functions start from an empty Screen and set just the fields that state changes, so what a
 * window shows is the sum of the screens applied so far and their order matters. Terminal lines
 * are collected in the same value, so both outputs come from one decision. Nothing is kept between
 * calls: counts, times and the trigger come in as arguments. OnEnter, TakesTypedText and
 * ScreenExitStatus answer the remaining questions about keys and exit status from the same
 * trigger.
 */
#include "app/screen/screen.h"

#include <cctype>
#include <cstdio>

#include "app/run/exit_status.h"
#include "app/run/progress_text.h"
#include "base/utf8.h"

namespace burnbox {

namespace {

// A pass whose chips left a last page unconfirmed: amber, the chips beneath, the window stays
// until the user closes it.
void ShowLastPageWarning(Screen& screen, const std::vector<UnconfirmedLastPage>& unconfirmed) {
  // Leaves mayClose alone: EndScreen, which calls this for the loop and for a single run, has set
  // it already.
  screen.statusColour = ColourRole::kWarning;
  screen.closeBox = true;
  screen.status = kLastPageWarningStatus;
  screen.detail = LastPageLines(unconfirmed);
  screen.detailColour = ColourRole::kWarning;
  for (const std::string& line : *screen.detail) {
    screen.said.push_back("warning: " + line);
  }
}

// A scanned label as the window shows it, in quotes: a control character, and a byte that is
// not UTF-8, as \xNN, so that a misread shows what the scanner typed.
std::string ShownLabel(const std::string& label) {
  // Judged for the label as a whole: a single malformed sequence makes every byte from 0x80 up
  // appear escaped, while valid UTF-8 stays readable. A label of A, B and a carriage return is
  // shown as "AB\x0D".
  const bool utf8 = flashlink::IsUtf8(label);
  std::string shown = "\"";
  for (const char c : label) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !utf8)) {
      // Four characters and the terminating zero are written, so eight bytes are enough.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown + "\"";
}

// The unit's own label: a scanned one, not a touch device's serial number.
bool HasOwnLabel(const UnitDevice& unit) {
  // A touch device without a label carries its serial number as unitId, so equality with the
  // serial means there is nothing extra to show.
  return !unit.unitId.empty() && unit.unitId != unit.serial;
}

}  // namespace

Rgb RgbOf(ColourRole role) {
  switch (role) {
    case ColourRole::kRunning:
      return {0, 0, 255};  // blue
    // Leaves the switch for the red at the end, which also serves a value outside the enumerators.
    case ColourRole::kFailed:
      break;
    case ColourRole::kWarning:
      return {176, 96, 0};  // amber: not the red of a failure, not the blue of a run
    case ColourRole::kPassed:
      return {0, 150, 0};  // green
  }
  return {255, 0, 0};  // red
}

std::string CountsLine(const LoopCounts& counts, std::int64_t elapsedMs) {
  std::string line = CountsText(counts, elapsedMs);
  // The cast to unsigned char is needed because toupper is undefined for a negative char.
  line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
  return line;
}

std::string UnitCountsLine(const UnitDevice& unit, const LoopCounts& counts,
                           std::int64_t elapsedMs) {
  const std::string line = CountsLine(counts, elapsedMs);
  return HasOwnLabel(unit) ? "Unit " + unit.unitId + " | " + line : line;
}

Screen RefusedScreen(const std::string& reason) {
  Screen screen;
  screen.mayClose = true;
  screen.statusColour = ColourRole::kFailed;
  screen.closeBox = true;
  screen.status = kSetupFailedStatus;
  screen.detail = ShownRefusalDetails(reason);
  const std::vector<std::string> lines = RefusalDetails(reason);
  // The terminal gets the lines of RefusalDetails, the window those of ShownRefusalDetails. Only
  // the first terminal line carries the prefix; the rest follow as they are.
  screen.said.push_back("setup error: " + lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    screen.said.push_back(lines[i]);
  }
  return screen;
}

Screen WaitingScreen(LoopTrigger trigger, const LoopCounts& counts, std::int64_t elapsedMs) {
  Screen screen;
  screen.mayClose = true;  // nothing runs: the window may be closed
  screen.closeBox = true;
  screen.statusColour = ColourRole::kRunning;
  switch (trigger) {
    case LoopTrigger::kKey:
      screen.status = kWaitingForKeyStatus;
      break;
    case LoopTrigger::kScan:
      screen.status = kWaitingForScanStatus;
      break;
    // A trigger of kNone falls in with arrival, so the status is set for each enumerator.
    case LoopTrigger::kArrival:
    case LoopTrigger::kNone:
      screen.status = kWaitingForArrivalStatus;
      break;
  }
  screen.counts = CountsLine(counts, elapsedMs);
  // An empty list, not an unset field: it hides the lines of the previous unit, which an unset
  // field would leave on screen.
  screen.detail = std::vector<std::string>();
  screen.said.push_back(trigger == LoopTrigger::kScan ? "waiting for the next unit's label"
                                                      : "waiting for the next board");
  return screen;
}

Screen UnitStartScreen(const UnitDevice& unit, const LoopCounts& counts, std::int64_t elapsedMs) {
  Screen screen;
  screen.mayClose = false;  // a chip may be half programmed until the unit's end
  screen.closeBox = false;
  screen.statusColour = ColourRole::kRunning;
  screen.detail = std::vector<std::string>();
  // Without a label of its own the unit leaves counts unset, and the line already in the window
  // stays.
  if (HasOwnLabel(unit)) {
    screen.counts = UnitCountsLine(unit, counts, elapsedMs);
  }
  // Each optional part brings its own trailing space, so absent ones leave no gap. Unit 3 with
  // label SN-0042, no serial and port 1-1.4 reads "unit 3: label SN-0042 port 1-1.4 " followed by
  // the node.
  screen.said.push_back("unit " + std::to_string(unit.number) + ": " +
                        (HasOwnLabel(unit) ? "label " + unit.unitId + " " : "") +
                        (unit.serial.empty() ? "" : "serial " + unit.serial + " ") +
                        (unit.port.empty() ? "" : "port " + unit.port + " ") + unit.node);
  return screen;
}

Screen UnitEndScreen(const UnitDevice& unit, ResultCode result, const LoopCounts& counts,
                     std::int64_t elapsedMs) {
  Screen screen;
  // Status, colour and detail stay unset, so the pass or failure that EndScreen put up remains
  // visible while the counts beneath it change.
  screen.counts = UnitCountsLine(unit, counts, elapsedMs);
  screen.said.push_back("unit " + std::to_string(unit.number) + ": " +
                        (result > 0 ? std::string("PASS") : "FAIL " + std::to_string(result)) +
                        " | " + *screen.counts);
  return screen;
}

Screen ScanRefusedScreen(const std::string& label, const std::string& reason) {
  Screen screen;
  screen.mayClose = true;  // nothing runs
  screen.closeBox = true;
  screen.statusColour = ColourRole::kWarning;
  screen.status = kScanRefusedStatus;
  screen.detail = std::vector<std::string>{"Label " + ShownLabel(label) + ": " + reason};
  screen.detailColour = ColourRole::kWarning;
  screen.said.push_back("scan " + ShownLabel(label) + " refused: " + reason);
  return screen;
}

Screen LoopStoppedScreen(const std::string& reason) {
  Screen screen;
  screen.mayClose = true;
  screen.statusColour = ColourRole::kFailed;
  screen.closeBox = true;
  screen.status = kSetupFailedStatus;
  screen.said.push_back("the loop stopped: " + reason);
  screen.detail = ShownRefusalDetails(reason);
  return screen;
}

Screen LoopEndedScreen(const LoopCounts& counts, std::int64_t elapsedMs, bool bySignal) {
  Screen screen;
  screen.said.push_back(std::string("the loop ended") + (bySignal ? " (stopped by a signal)" : "") +
                        ": " + CountsLine(counts, elapsedMs));
  // Only a signal makes the window close itself; otherwise both closing fields stay as they were.
  if (bySignal) {
    screen.mayClose = true;
    screen.closesItself = SelfClose::kAtOnce;
  }
  return screen;
}

Screen EndScreen(const RunEnd& end) {
  Screen screen;
  screen.mayClose = true;
  // Success means strictly above zero, so a result of 0, the default of RunEnd, is shown as a
  // failure.
  if (end.result > 0) {
    screen.said.push_back("the update succeeded");
    if (end.trigger != LoopTrigger::kNone) {
      // The window stays for the next unit.
      screen.closeBox = true;
      if (!end.unconfirmed.empty()) {
        ShowLastPageWarning(screen, end.unconfirmed);
      } else {
        screen.statusColour = ColourRole::kPassed;
        screen.status = end.trigger == LoopTrigger::kKey    ? kUnitPassedKeyStatus
                        : end.trigger == LoopTrigger::kScan ? kUnitPassedScanStatus
                                                            : kUnitPassedStatus;
      }
    } else if (!end.unconfirmed.empty()) {
      ShowLastPageWarning(screen, end.unconfirmed);  // the window stays until it is read
    } else {
      // A clean single run sets no status or colour: the window keeps its last ones during the
      // short delay.
      screen.closesItself = SelfClose::kAfterDelay;
    }
    return screen;
  }
  screen.statusColour = ColourRole::kFailed;
  screen.closeBox = true;
  // The status and detail set here are read back through the optionals below, so they must be
  // filled before the terminal lines are built.
  screen.status = FailureText(end.phaseText, end.result);
  screen.detail = FailureLines(end.result, end.unconfirmed, end.errors, end.phaseFile);
  // The same on the terminal, for whoever started the program from one.
  screen.said.push_back(*screen.status);
  for (const std::string& line : *screen.detail) {
    screen.said.push_back(line);
  }
  return screen;
}

EnterKey OnEnter(LoopTrigger trigger, bool mayClose) {
  // Tested before the trigger, so Enter does nothing in any mode while a unit runs.
  if (!mayClose) {
    return EnterKey::kIgnoredWhileRunning;
  }
  switch (trigger) {
    case LoopTrigger::kKey:
      return EnterKey::kNextUnit;
    case LoopTrigger::kScan:
      return EnterKey::kEndsScan;
    case LoopTrigger::kArrival:
      return EnterKey::kIgnoredInLoop;
    case LoopTrigger::kNone:
      break;
  }
  return EnterKey::kClose;
}

bool TakesTypedText(LoopTrigger trigger) {
  return trigger == LoopTrigger::kScan;
}

int ScreenExitStatus(int refusalStatus, LoopTrigger trigger, int loopStatus, ResultCode result) {
  // The order is the precedence: a refusal hides the loop's status, and a loop hides the result of
  // its last unit.
  if (refusalStatus != 0) {
    return refusalStatus;
  }
  if (trigger != LoopTrigger::kNone) {
    return loopStatus;  // the units' results are theirs, not the station's
  }
  return ExitStatusFor(result);
}

}  // namespace burnbox
