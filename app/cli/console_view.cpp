/*
 * Shows one unit's run on the console, as a redrawn terminal line, as plain lines or as JSON
 * lines, and copies its events to the log when there is one. Calls from the update worker are
 * handed to the ViewLoop, and the steps that change the view's fields and draw run on the loop's
 * thread, so the fields need no lock. Start has to come before the worker's calls, since it sets
 * the clock and the page total. Tick then keeps the times moving, and EndUpdate shows the result
 * and quits the loop. A refused station needs only Note and Refused, without Start.
 */
#include "app/cli/console_view.h"

#include <algorithm>
#include <utility>

#include "app/cli/interrupt.h"
#include "app/cli/progress_line.h"
#include "app/run/exit_status.h"
#include "app/run/failure_advice.h"
#include "app/run/progress_text.h"
#include "app/run/run_state.h"
#include "app/run/update_worker.h"

namespace burnbox::cli {

namespace {

// Wall time, for the stamps in the log. Durations are measured with Clock() instead.
WallTime Now() {
  return std::chrono::system_clock::now();
}

// Green for a pass, yellow for a pass with a chip's last page unconfirmed, red otherwise.
Colour ClosingColour(bool success, const std::vector<UnconfirmedLastPage>& unconfirmed) {
  // Failure is tested first: a failed run stays red even when it also has unconfirmed last pages.
  if (!success) {
    return Colour::kRed;
  }
  return unconfirmed.empty() ? Colour::kGreen : Colour::kYellow;
}

}  // namespace

ConsoleView::ConsoleView(const RunState& run, ViewLoop& loop, ConsoleOptions options,
                         std::FILE* out, std::FILE* err)
    : run_(run),
      loop_(loop),
      options_(options),
      out_(out, options.outConsole),
      err_(err, options.errConsole) {}

// The caller's clock when options_.now is set, else the steady clock, which does not jump when the
// system's date is changed during a run.
SteadyTime ConsoleView::Clock() const {
  return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

void ConsoleView::Start(const std::string& settingsFile, const std::string& scenario,
                        const std::vector<RecordedImage>& images, const UnitTrace& trace) {
  start_ = Clock();
  clockRunning_ = true;
  // Copied once, so that the percentages, the remaining time and the result all refer to the same
  // total.
  total_ = run_.totalPages;
  scenario_ = scenario;
  const WallTime now = Now();
  Log(now, "start",
      "settings " + settingsFile + (scenario.empty() ? "" : ", simulator " + scenario) + ", " +
          std::to_string(total_) + " pages expected");
  switch (options_.display) {
    case Display::kJson: {
      nlohmann::ordered_json event;
      event["event"] = "start";
      event["settings"] = settingsFile;
      // Null rather than an empty string tells a script that no simulator scenario is in force.
      event["scenario"] =
          scenario.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(scenario);
      event["total_pages"] = total_;
      AddTraceJson(event, trace);
      event["images"] = ImagesJson(images);
      Emit(std::move(event));
      break;
    }
    case Display::kLines:
      PrintLine("Burnbox: " + std::to_string(total_) + " pages to program (settings " +
                settingsFile + ")" + SimulatedText());
      break;
    case Display::kTerminal:
      // The notice gets a line of its own above the progress line, which is drawn over again and
      // again and has no room reserved for it.
      if (!scenario_.empty()) {
        PrintLine("Burnbox:" + SimulatedText());
      }
      Redraw();
      break;
  }
}

// The text begins with a blank and is empty without a scenario, so callers append it to a finished
// sentence without a test of their own.
std::string ConsoleView::SimulatedText() const {
  // A simulated success must never pass for a programmed board.
  return scenario_.empty()
             ? ""
             : " SIMULATED: simulator scenario " + scenario_ + "; no real device is programmed";
}

// Called by the loop about once a second. Lines and JSON get no output from a tick; only the times
// that their next line will quote are refreshed. Once the clock has stopped, a tick does nothing,
// so it cannot draw over the result.
void ConsoleView::Tick() {
  if (!clockRunning_) {
    return;
  }
  UpdateClock();
  if (options_.display == Display::kTerminal) {
    Redraw();
  }
}

// The progress line is taken away first and drawn again afterwards, because standard error usually
// shares the terminal and the note would otherwise land in the middle of it. In JSON display the
// note goes out twice: as text on standard error and as an event on standard output.
void ConsoleView::Note(const std::string& text) {
  ClearDrawnLine();
  err_.Write("burnbox-cli: " + text + "\n");
  Log(Now(), "note", text);
  if (options_.display == Display::kJson) {
    Emit({{"event", "note"}, {"text", text}});
  }
  if (lineDrawn_) {
    Redraw();
  }
}

void ConsoleView::Interrupted() {
  // The record says "interrupted" only if the run ends so: a stop that comes after the
  // last phase changes nothing.
  Note(kFirstSignalText);
}

void ConsoleView::Refused(const std::string& reason, int exitStatus) {
  const WallTime now = Now();
  Log(now, "result", std::string(kSetupFailedStatus) + ": " + reason);
  const std::vector<std::string> details = RefusalDetails(reason);
  std::string lines = "burnbox-cli: setup error: " + details[0] + "\n";
  for (std::size_t i = 1; i < details.size(); ++i) {
    lines += "burnbox-cli: " + details[i] + "\n";
  }
  err_.Write(lines);
  if (options_.display == Display::kJson) {
    nlohmann::ordered_json event;
    // This event has the text "setup" as its result, where the event of a run that took place has
    // a number: no update ran, so there is no result code, page count or elapsed time to give.
    event["event"] = "result";
    event["result"] = "setup";
    event["result_name"] = "SETUP";
    event["success"] = false;
    event["status"] = kSetupFailedStatus;
    event["reason"] = reason;
    event["exit_status"] = exitStatus;
    Emit(std::move(event));
  }
}

// Takes the place of Finish when a second signal ends the program: the caller exits the process
// right after it, so the closing event must be written here.
void ConsoleView::StopAtOnce() {
  if (options_.display == Display::kTerminal && lineDrawn_) {
    // The line end leaves the last progress on the screen, and with lineDrawn_ false the note
    // below neither clears that line nor draws it again.
    out_.Write("\n");
    lineDrawn_ = false;
  }
  Note(kSecondSignalText);
  if (clockRunning_) {
    UpdateClock();
    clockRunning_ = false;
  }
  const WallTime now = Now();
  Log(now, "result",
      "stopped at once, half-programmed (exit status " + std::to_string(kExitInterrupted) + ")");
  if (options_.display == Display::kJson) {
    nlohmann::ordered_json event;
    event["event"] = "result";
    event["result"] = kResultInterrupted;
    event["result_name"] = ResultName(kResultInterrupted);
    event["success"] = false;
    event["half_programmed"] = true;
    // The worker has not ended, so this is the count at this moment and not a final one.
    event["pages"] = run_.progressSteps.load();
    event["total"] = total_;
    event["exit_status"] = kExitInterrupted;
    Emit(std::move(event));
  }
}

// Call holds the worker until the loop has run the step, whereas Post, which the library's
// messages use, only queues it.
void ConsoleView::SetStatusText(const std::string& text) {
  loop_.Call([this, text] { ShowStatus(text); });
}

void ConsoleView::SetProgressPosition(std::int32_t position) {
  loop_.Call([this, position] { ShowProgress(position); });
}

// With the clock stopped here, Finish does not take the times again: the result shows the elapsed
// time of this call, not that of the end of the update.
void ConsoleView::StopClock() {
  loop_.Call([this] {
    UpdateClock();  // the times as they are now, not as at the last tick
    clockRunning_ = false;
  });
}

void ConsoleView::EndUpdate() {
  loop_.Call([this] {
    // The result is shown before the loop is told to quit, and the worker is held meanwhile, so
    // Finish can read what it left in run_.
    Finish();
    loop_.Quit();
  });
}

void ConsoleView::LibraryMessage(const char* text, int kind) {
  // The text lives only during this call: the loop gets a copy.
  loop_.Post(
      [this, when = Now(), copy = std::string(text), kind] { ShowMessage(when, copy, kind); });
}

void ConsoleView::LibraryFailure(const FlashlinkFailure& failure) {
  // After the phase's messages, which the loop has before it.
  loop_.Post([this, failure] { libraryErrors_.Take(failure); });
}

void ConsoleView::PhaseStarted(Phase phase) {
  loop_.Post([this, phase, when = Now()] {
    // The name stays set after the phase ends, so a status or message between two phases carries
    // the earlier one. Before the first phase it is null, and the events then say null.
    phase_ = PhaseName(phase);
    Log(when, "phase", std::string(phase_) + " starts");
    if (options_.display == Display::kJson) {
      Emit({{"event", "phase"}, {"phase", phase_}, {"state", "start"}});
    }
  });
}

void ConsoleView::PhaseEnded(Phase phase, ResultCode result) {
  loop_.Post([this, phase, result, when = Now()] {
    Log(when, "phase",
        std::string(PhaseName(phase)) + " ends: " + std::to_string(result) + " " +
            ResultName(result));
    if (options_.display == Display::kJson) {
      Emit({{"event", "phase"},
            {"phase", PhaseName(phase)},
            {"state", "end"},
            {"result", result},
            {"result_name", ResultName(result)}});
    }
  });
}

void ConsoleView::ShowStatus(const std::string& text) {
  // Kept beyond this call: the progress line repeats it, and Finish builds the text of a failure
  // or an interruption from it.
  status_ = text;
  const WallTime now = Now();
  Log(now, "status", text);
  switch (options_.display) {
    case Display::kJson:
      Emit({{"event", "status"},
            {"phase", phase_ != nullptr ? nlohmann::ordered_json(phase_) : nullptr},
            {"text", text}});
      break;
    case Display::kLines:
      PrintLine("[" + elapsedText_ + "] " + text);
      break;
    case Display::kTerminal:
      Redraw();
      break;
  }
}

void ConsoleView::ShowProgress(std::int32_t position) {
  position_ = position;
  switch (options_.display) {
    case Display::kJson: {
      nlohmann::ordered_json event;
      event["event"] = "progress";
      event["phase"] = phase_ != nullptr ? nlohmann::ordered_json(phase_) : nullptr;
      event["position"] = position_;
      event["total"] = total_;
      event["percent"] = Percent();
      event["elapsed"] = elapsedText_;
      event["remaining"] = remainingText_;
      Emit(std::move(event));
      break;
    }
    case Display::kLines: {
      // A line per page would bury the phases and the result in a log.
      const SteadyTime now = Clock();
      // The first position is printed at once. Later ones inside the period are dropped, not
      // delayed, so the last position may get no line; the result line gives the final count.
      if (lastProgressLine_ && now - *lastProgressLine_ < kProgressLinePeriod) {
        break;
      }
      lastProgressLine_ = now;
      PrintLine("[" + elapsedText_ + "] " + status_ + " " + std::to_string(position_) + "/" +
                std::to_string(total_) + " pages (" + std::to_string(Percent()) + "%), remaining " +
                remainingText_);
      break;
    }
    case Display::kTerminal:
      Redraw();
      break;
  }
}

void ConsoleView::UpdateClock() {
  // Whole seconds, cut off and not rounded: 61.9 seconds count as 61.
  elapsedSeconds_ = std::chrono::duration_cast<std::chrono::seconds>(Clock() - start_).count();
  elapsedText_ = ElapsedText(elapsedSeconds_);
  // One reading of the step count, as the window's clock takes it.
  const std::optional<std::string> remaining =
      RemainingText(elapsedSeconds_, run_.progressSteps, total_);
  // When there is no estimate, the previous text stays.
  if (remaining) {
    remainingText_ = *remaining;
  }
}

void ConsoleView::Finish() {
  if (clockRunning_) {
    UpdateClock();
    clockRunning_ = false;
  }
  const std::int32_t result = run_.result;
  const std::int32_t steps = run_.progressSteps;
  const WallTime now = Now();
  // Only a result above zero is a pass; zero counts as a failure like the negative codes.
  const bool success = result > 0;
  std::string summary;
  std::vector<std::string> details;
  // The worker waits in its end call: what it noted is there to read.
  const std::vector<UnconfirmedLastPage>& unconfirmed = run_.unconfirmedLastPages;
  if (success) {
    // A pass all the same, but never one that hides a chip's unconfirmed last page.
    summary = unconfirmed.empty() ? std::string("Update done")
                                  : "Update done, with a warning: " + LastPageWarning(unconfirmed);
  } else {
    if (result == kResultInterrupted) {
      summary = "Interrupted after \"" + status_ + "\": the unit did not pass";
    } else {
      // status_ itself is replaced, so the JSON event and the last drawing of the terminal line
      // show the failure too. An interrupted run keeps its last status.
      status_ = FailureText(status_, result);
      summary = status_ + " " + ResultName(result);
    }
    // The worker waits in its end call: the file of the phase that failed is still there.
    const std::string file = run_.phaseFile;
    details = FailureLines(result, unconfirmed, libraryErrors_, file);
  }
  const std::string pages = std::to_string(steps) + "/" + std::to_string(total_) + " pages";
  Log(now, "result",
      summary + " (result " + std::to_string(result) + ", " + pages + ", exit status " +
          std::to_string(ExitStatusFor(result)) + ")");
  for (const std::string& line : details) {
    Log(now, "result", line);
  }
  switch (options_.display) {
    case Display::kJson: {
      nlohmann::ordered_json event;
      event["event"] = "result";
      event["result"] = result;
      event["result_name"] = ResultName(result);
      event["success"] = success;
      event["status"] = status_;
      event["pages"] = steps;
      event["total"] = total_;
      event["elapsed"] = elapsedText_;
      event["exit_status"] = ExitStatusFor(result);
      event["unconfirmed_last_page"] = UnconfirmedLastPagesJson(unconfirmed);
      // These keys exist only for a run that did not pass; each is null when nothing is known for
      // it.
      if (!success) {
        event["last_error"] = libraryErrors_.last.empty()
                                  ? nlohmann::ordered_json(nullptr)
                                  : nlohmann::ordered_json(libraryErrors_.last);
        const std::optional<std::string> where = WhereItStopped(libraryErrors_);
        event["where"] = where ? nlohmann::ordered_json(*where) : nlohmann::ordered_json(nullptr);
        const std::optional<std::string> step = NextStep(result, libraryErrors_, run_.phaseFile);
        event["next_step"] = step ? nlohmann::ordered_json(*step) : nlohmann::ordered_json(nullptr);
      }
      Emit(std::move(event));
      break;
    }
    case Display::kLines:
      PrintLine("[" + elapsedText_ + "] " + summary + " (result " + std::to_string(result) + ", " +
                pages + ")" + SimulatedText());
      for (const std::string& line : details) {
        PrintLine("  " + line);
      }
      break;
    case Display::kTerminal:
      // Drawn once more with the final status and times, then left standing above the summary by
      // the line end.
      Redraw();
      out_.Write("\n");
      out_.Write(ClosingColour(success, unconfirmed), summary);
      {
        std::string rest =
            " (result " + std::to_string(result) + ", " + pages + ")" + SimulatedText() + "\n";
        for (const std::string& line : details) {
          rest += "  " + line + "\n";
        }
        out_.Write(rest);
      }
      // A note that follows the result, such as the advice when no device was found, must not
      // clear or redraw a line that is finished.
      lineDrawn_ = false;
      break;
  }
}

void ConsoleView::ShowMessage(WallTime when, const std::string& text, int kind) {
  const std::string line = OneLine(text);
  const std::string kindName = MessageKindName(kind);
  // Collected whether or not messages are shown, because Finish takes the cause of a failure and
  // the next step from here. It gets the text as it came, not the one-line form made for the log.
  libraryErrors_.Note(text, kind);
  Log(when, kindName, line);
  if (options_.verbose) {
    ClearDrawnLine();
    err_.Write("[" + kindName + "] " + line + "\n");
    if (lineDrawn_) {
      Redraw();
    }
  }
  if (options_.display == Display::kJson) {
    Emit({{"event", "message"},
          {"phase", phase_ != nullptr ? nlohmann::ordered_json(phase_) : nullptr},
          {"kind", kind},
          {"kind_name", kindName},
          {"text", text}});
    // A chip's last page that its check did not confirm: the run may pass, a script must
    // still see it.
    if (const std::optional<UnconfirmedLastPage> page = ParseLastPageUnconfirmed(text, kind)) {
      Emit({{"event", "last_page_unconfirmed"},
            {"phase", phase_ != nullptr ? nlohmann::ordered_json(phase_) : nullptr},
            {"chip", page->chip},
            {"answer", page->answer}});
    }
  }
}

int ConsoleView::Percent() const {
  // Without a usable total there is nothing to divide by: any progress counts as 100, none as 0.
  if (total_ <= 0) {
    return position_ > 0 ? 100 : 0;
  }
  // Widened to 64 bits before the multiplication, which would overflow 32 bits from position
  // 21,474,837 on. 50 of 120 pages give 5000 / 120 = 41; a position past the total is held at 100
  // and a negative one at 0.
  const std::int64_t percent = std::int64_t{position_} * 100 / total_;
  return static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100));
}

// A terminal 80 columns wide gets a line fitted to 79; a width of 1 or less still gives 1.
std::string ConsoleView::ProgressLine() const {
  // A line as long as the terminal is wide would wrap at its last column on some
  // terminals: one column stays free.
  return FitProgressLine(
      ProgressFigures{status_, Percent(), position_, total_, elapsedText_, remainingText_},
      std::max(options_.terminalWidth - 1, 1));
}

// The one place that sets lineDrawn_. It is reached in terminal display only, so the flag stays
// false for lines and JSON.
void ConsoleView::Redraw() {
  out_.Redraw(ProgressLine());
  lineDrawn_ = true;
}

// lineDrawn_ is left set on purpose: the caller tests it after writing its own text to know that
// the line has to be drawn again.
void ConsoleView::ClearDrawnLine() {
  if (options_.display == Display::kTerminal && lineDrawn_) {
    out_.ClearLine();
  }
}

void ConsoleView::PrintLine(const std::string& line) {
  out_.Write(line + "\n");
}

// One event per line. In JSON display the view writes nothing else to standard output, so a script
// can parse it line by line.
void ConsoleView::Emit(nlohmann::ordered_json event) {
  PrintLine(JsonLine(event));
}

// The caller passes the time, since a posted event is logged later than it happened. Line ends
// inside the text are folded so that an entry stays one line, and the flush keeps the log complete
// up to this entry if the process ends abruptly.
void ConsoleView::Log(WallTime when, const std::string& tag, const std::string& text) {
  if (options_.log == nullptr) {
    return;
  }
  std::fprintf(options_.log, "%s [%s] %s\n", LogTimestamp(when).c_str(), tag.c_str(),
               OneLine(text).c_str());
  std::fflush(options_.log);
}

}  // namespace burnbox::cli
