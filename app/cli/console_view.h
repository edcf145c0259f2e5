// The console's view of the run. On a terminal: one line redrawn in place with the phase
// text, a progress bar with percent, the elapsed and the remaining time. Otherwise one
// line per change of the phase text or the progress, or JSON lines (phase, status,
// progress, message, result) for a program that reads them. Library messages go to
// standard error when verbose, and with a time stamp to a log file when one is given.
//
// It mirrors the window: the worker's calls run on the main thread through the ViewLoop,
// and a one-second clock updates the times.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "app/cli/message_text.h"
#include "app/cli/run_record.h"
#include "app/cli/view_loop.h"
#include "app/update_view.h"

namespace burnbox::cli {

enum class Display {
  kTerminal,  // a progress line redrawn in place
  kLines,     // one line per change
  kJson,      // JSON lines
};

struct ConsoleOptions {
  Display display = Display::kLines;
  bool verbose = false;      // every library message with its kind on `err`
  std::FILE* log = nullptr;  // every message with a time stamp; none when null
  int terminalWidth = 80;    // the progress line is cut to fit
};

// Shown while there is no estimate yet.
inline constexpr char kConsoleRemainingUnknown[] = "--:--:--";

class ConsoleView final : public UpdateView {
 public:
  ConsoleView(ViewLoop& loop, ConsoleOptions options, RunRecord& record, std::FILE* out,
              std::FILE* err);

  // On the loop's thread, before the worker starts: the start time and the first line.
  void Start(const std::string& settingsFile, const std::string& scenario);
  // On the loop's thread, every second while the run lasts.
  void Tick();
  // A line for the user outside the run's display (warnings, advice), on `err`.
  void Note(const std::string& text);

  // The status line as it ended (the failure text after a failure).
  const std::string& statusText() const { return status_; }

  void SetStatusText(const std::string& text) override;
  void SetProgressPosition(std::int32_t position) override;
  void StopClock() override;
  void EndUpdate() override;
  void LibraryMessage(const char* text, int kind) override;
  void PhaseStarted(Phase phase) override;
  void PhaseEnded(Phase phase, ResultCode result) override;

 private:
  void ShowStatus(const std::string& text);
  void ShowProgress(std::int32_t position);
  void UpdateClock();
  void Finish();
  void ShowMessage(WallTime when, const std::string& text, int kind);

  std::string ProgressLine() const;
  int Percent() const;
  void Redraw();
  // Clears the line drawn in place before other output on the terminal.
  void ClearDrawnLine();
  void PrintLine(const std::string& line);
  void Emit(nlohmann::ordered_json event);
  void Log(WallTime when, const std::string& tag, const std::string& text);

  ViewLoop& loop_;
  const ConsoleOptions options_;
  RunRecord& record_;
  std::FILE* const out_;
  std::FILE* const err_;

  // Everything below belongs to the loop's thread.
  std::chrono::steady_clock::time_point start_;
  bool clockRunning_ = false;
  std::int64_t elapsedSeconds_ = 0;
  std::string elapsedText_ = "00:00:00";
  std::string remainingText_ = kConsoleRemainingUnknown;
  std::string status_ = "Starting...";
  const char* phase_ = nullptr;  // name of the phase that runs; none before the first
  std::int32_t position_ = 0;
  std::int32_t total_ = 0;
  bool lineDrawn_ = false;
};

}  // namespace burnbox::cli
