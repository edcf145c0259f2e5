#include "app/screen/screen.h"

#include <cctype>

#include "app/run/exit_status.h"
#include "app/run/progress_text.h"

namespace burnbox {

namespace {

// A pass whose chips left a last page unconfirmed: amber, the chips beneath, the window stays
// until the user closes it.
void ShowLastPageWarning(Screen& screen, const std::vector<UnconfirmedLastPage>& unconfirmed) {
  screen.statusColour = ColourRole::kWarning;
  screen.closeBox = true;
  screen.status = kLastPageWarningStatus;
  screen.detail = LastPageLines(unconfirmed);
  screen.detailColour = ColourRole::kWarning;
  for (const std::string& line : *screen.detail) {
    screen.said.push_back("warning: " + line);
  }
}

}  // namespace

Rgb RgbOf(ColourRole role) {
  switch (role) {
    case ColourRole::kRunning:
      return {0, 0, 255};  // blue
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
  line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
  return line;
}

Screen RefusedScreen(const std::string& reason) {
  Screen screen;
  screen.mayClose = true;
  screen.statusColour = ColourRole::kFailed;
  screen.closeBox = true;
  screen.status = kSetupFailedStatus;
  screen.detail = ShownRefusalDetails(reason);
  const std::vector<std::string> lines = RefusalDetails(reason);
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
  screen.status = trigger == LoopTrigger::kKey ? kWaitingForKeyStatus : kWaitingForArrivalStatus;
  screen.counts = CountsLine(counts, elapsedMs);
  screen.detail = std::vector<std::string>();
  screen.said.push_back("waiting for the next board");
  return screen;
}

Screen UnitStartScreen(const UnitDevice& unit) {
  Screen screen;
  screen.mayClose = false;  // a chip may be half programmed until the unit's end
  screen.closeBox = false;
  screen.statusColour = ColourRole::kRunning;
  screen.detail = std::vector<std::string>();
  screen.said.push_back("unit " + std::to_string(unit.number) + ": " +
                        (unit.serial.empty() ? "" : "serial " + unit.serial + " ") +
                        (unit.port.empty() ? "" : "port " + unit.port + " ") + unit.node);
  return screen;
}

Screen UnitEndScreen(const UnitDevice& unit, ResultCode result, const LoopCounts& counts,
                     std::int64_t elapsedMs) {
  Screen screen;
  screen.counts = CountsLine(counts, elapsedMs);
  screen.said.push_back("unit " + std::to_string(unit.number) + ": " +
                        (result > 0 ? std::string("PASS") : "FAIL " + std::to_string(result)) +
                        " | " + *screen.counts);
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
  if (bySignal) {
    screen.mayClose = true;
    screen.closesItself = SelfClose::kAtOnce;
  }
  return screen;
}

Screen EndScreen(const RunEnd& end) {
  Screen screen;
  screen.mayClose = true;
  if (end.result > 0) {
    screen.said.push_back("the update succeeded");
    if (end.trigger != LoopTrigger::kNone) {
      // The window stays for the next unit.
      screen.closeBox = true;
      if (!end.unconfirmed.empty()) {
        ShowLastPageWarning(screen, end.unconfirmed);
      } else {
        screen.statusColour = ColourRole::kPassed;
        screen.status = end.trigger == LoopTrigger::kKey ? kUnitPassedKeyStatus : kUnitPassedStatus;
      }
    } else if (!end.unconfirmed.empty()) {
      ShowLastPageWarning(screen, end.unconfirmed);  // the window stays until it is read
    } else {
      screen.closesItself = SelfClose::kAfterDelay;
    }
    return screen;
  }
  screen.statusColour = ColourRole::kFailed;
  screen.closeBox = true;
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
  if (!mayClose) {
    return EnterKey::kIgnoredWhileRunning;
  }
  switch (trigger) {
    case LoopTrigger::kKey:
    case LoopTrigger::kScan:  // Enter ends a scanned label
      return EnterKey::kNextUnit;
    case LoopTrigger::kArrival:
      return EnterKey::kIgnoredInLoop;
    case LoopTrigger::kNone:
      break;
  }
  return EnterKey::kClose;
}

int ScreenExitStatus(int refusalStatus, LoopTrigger trigger, int loopStatus, ResultCode result) {
  if (refusalStatus != 0) {
    return refusalStatus;
  }
  if (trigger != LoopTrigger::kNone) {
    return loopStatus;  // the units' results are theirs, not the station's
  }
  return ExitStatusFor(result);
}

}  // namespace burnbox
