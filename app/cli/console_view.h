// The console's view of the run. On a terminal: one line redrawn in place with the phase
// text, a progress bar with percent, the pages, the elapsed and the remaining time, fitted
// to the terminal's width. Otherwise a line per change of the phase text, the progress at
// most once a second, and the result; or JSON lines (phase, status, progress, message,
// note, result) for a program that reads them. After a failure, the library's last error
// message and the next step follow the result. Library messages go to standard error when
// verbose, and with a time stamp to a log file when one is given.
//
// It mirrors the window: the worker's calls run on the main thread through the ViewLoop,
// and a one-second clock updates the times.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cli/console_writer.h"
#include "app/cli/view_loop.h"
#include "app/run/failure_advice.h"
#include "app/run/message_text.h"
#include "app/run/progress_text.h"
#include "app/run/run_state.h"
#include "app/run/update_view.h"
#include "app/station/run_record.h"

namespace burnbox::cli {

enum class Display {
  kTerminal,  // a progress line redrawn in place
  kLines,     // one line per change
  kJson,      // JSON lines
};

using SteadyTime = std::chrono::steady_clock::time_point;

struct ConsoleOptions {
  Display display = Display::kLines;
  bool verbose = false;      // every library message with its kind on `err`
  std::FILE* log = nullptr;  // every message with a time stamp; none when null
  int terminalWidth = 80;    // the progress line is made to fit
  // A Windows console that takes standard output's or standard error's lines with its own
  // calls instead of the stream's bytes; none when null.
  ConsoleSink* outConsole = nullptr;
  ConsoleSink* errConsole = nullptr;
  // The clock of the elapsed time and of the once-a-second progress lines; empty: the
  // steady clock.
  std::function<SteadyTime()> now;
};

// Shown while there is no estimate yet: the window's text.
inline constexpr std::string_view kConsoleRemainingUnknown = kRemainingUnknownText;

// Without a terminal, progress lines come at most this often.
inline constexpr std::chrono::seconds kProgressLinePeriod{1};

class ConsoleView final : public UpdateView {
 public:
  // `run` is the state that the worker writes; the view reads its total, progress, result
  // and file.
  ConsoleView(const RunState& run, ViewLoop& loop, ConsoleOptions options, std::FILE* out,
              std::FILE* err);

  // On the loop's thread, before the worker starts: the start time and the first line.
  // `images`: what the programming phases program, for the JSON start event.
  // `trace`: who, where and with what, as the record line names them.
  void Start(const std::string& settingsFile, const std::string& scenario,
             const std::vector<RecordedImage>& images = {}, const UnitTrace& trace = {});
  // On the loop's thread, every second while the run lasts.
  void Tick();
  // A line for the user outside the run's display (warnings, advice), on `err` (and a
  // note event in JSON lines).
  void Note(const std::string& text);
  // Instead of Start: the check before the run refused it. The reason goes to `err` (and
  // a result event in JSON lines).
  void Refused(const std::string& reason, int exitStatus);
  // On the loop's thread: the operator asked the run to stop (first Ctrl+C).
  void Interrupted();
  // On the loop's thread: the operator stops the run at once (second Ctrl+C): said, as
  // half-programmed. The program ends right after.
  void StopAtOnce();

  // The status line as it ended (the failure text after a failure).
  const std::string& statusText() const { return status_; }

  void SetStatusText(const std::string& text) override;
  void SetProgressPosition(std::int32_t position) override;
  void StopClock() override;
  void EndUpdate() override;
  void LibraryMessage(const char* text, int kind) override;
  void LibraryFailure(const FlashlinkFailure& failure) override;
  void PhaseStarted(Phase phase) override;
  void PhaseEnded(Phase phase, ResultCode result) override;

 private:
  void ShowStatus(const std::string& text);
  void ShowProgress(std::int32_t position);
  void UpdateClock();
  void Finish();
  void ShowMessage(WallTime when, const std::string& text, int kind);
  SteadyTime Clock() const;
  // What the first and the closing line add when the run is on the simulator; empty otherwise.
  std::string SimulatedText() const;

  std::string ProgressLine() const;
  int Percent() const;
  void Redraw();
  // Clears the line drawn in place before other output on the terminal.
  void ClearDrawnLine();
  void PrintLine(const std::string& line);
  void Emit(nlohmann::ordered_json event);
  void Log(WallTime when, const std::string& tag, const std::string& text);

  const RunState& run_;
  ViewLoop& loop_;
  const ConsoleOptions options_;
  ConsoleWriter out_;
  ConsoleWriter err_;

  // Everything below belongs to the loop's thread.
  SteadyTime start_;
  bool clockRunning_ = false;
  std::int64_t elapsedSeconds_ = 0;
  std::string elapsedText_ = "00:00:00";
  std::string remainingText_{kConsoleRemainingUnknown};
  std::string status_ = "Starting...";
  const char* phase_ = nullptr;  // name of the phase that runs; none before the first
  std::int32_t position_ = 0;
  std::int32_t total_ = 0;
  std::string scenario_;  // the simulator's scenario; empty on real devices
  bool lineDrawn_ = false;
  std::optional<SteadyTime> lastProgressLine_;  // when a progress line was last printed
  LibraryErrors libraryErrors_;                 // what the library's errors came to
};

}  // namespace burnbox::cli
