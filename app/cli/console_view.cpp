#include "app/cli/console_view.h"

#include <algorithm>
#include <utility>

#include "app/exit_status.h"
#include "app/program_state.h"
#include "app/progress_text.h"

namespace burnbox::cli {

namespace {

constexpr int kBarWidth = 24;
constexpr char kClearLine[] = "\r\033[K";
constexpr char kRed[] = "\033[31m";
constexpr char kGreen[] = "\033[32m";
constexpr char kPlain[] = "\033[0m";

WallTime Now() {
  return std::chrono::system_clock::now();
}

}  // namespace

ConsoleView::ConsoleView(ViewLoop& loop, ConsoleOptions options, RunRecord& record, std::FILE* out,
                         std::FILE* err)
    : loop_(loop), options_(options), record_(record), out_(out), err_(err) {}

void ConsoleView::Start(const std::string& settingsFile, const std::string& scenario) {
  start_ = std::chrono::steady_clock::now();
  clockRunning_ = true;
  total_ = g_totalPages;
  const WallTime now = Now();
  record_.Start(now, settingsFile, scenario, total_);
  Log(now, "start",
      "settings " + settingsFile + (scenario.empty() ? "" : ", simulator " + scenario) + ", " +
          std::to_string(total_) + " pages expected");
  switch (options_.display) {
    case Display::kJson: {
      nlohmann::ordered_json event;
      event["event"] = "start";
      event["settings"] = settingsFile;
      event["scenario"] =
          scenario.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(scenario);
      event["total_pages"] = total_;
      Emit(std::move(event));
      break;
    }
    case Display::kLines:
      PrintLine("Burnbox: " + std::to_string(total_) + " pages to program (settings " +
                settingsFile + ")");
      break;
    case Display::kTerminal:
      Redraw();
      break;
  }
}

void ConsoleView::Tick() {
  if (!clockRunning_) {
    return;
  }
  UpdateClock();
  if (options_.display == Display::kTerminal) {
    Redraw();
  }
}

void ConsoleView::Note(const std::string& text) {
  ClearDrawnLine();
  std::fprintf(err_, "burnbox-cli: %s\n", text.c_str());
  std::fflush(err_);
  Log(Now(), "note", text);
  if (lineDrawn_) {
    Redraw();
  }
}

void ConsoleView::SetStatusText(const std::string& text) {
  loop_.Call([this, text] { ShowStatus(text); });
}

void ConsoleView::SetProgressPosition(std::int32_t position) {
  loop_.Call([this, position] { ShowProgress(position); });
}

void ConsoleView::StopClock() {
  loop_.Call([this] {
    UpdateClock();  // the times as they are now, not as at the last tick
    clockRunning_ = false;
  });
}

void ConsoleView::EndUpdate() {
  loop_.Call([this] {
    Finish();
    loop_.Quit();
  });
}

void ConsoleView::LibraryMessage(const char* text, int kind) {
  // The text lives only during this call: the loop gets a copy.
  loop_.Post(
      [this, when = Now(), copy = std::string(text), kind] { ShowMessage(when, copy, kind); });
}

void ConsoleView::PhaseStarted(Phase phase) {
  const std::int32_t steps = g_progressSteps;
  loop_.Post([this, phase, when = Now(), steps] {
    phase_ = PhaseName(phase);
    record_.PhaseStarted(phase, when, steps);
    Log(when, "phase", std::string(phase_) + " starts");
    if (options_.display == Display::kJson) {
      Emit({{"event", "phase"}, {"phase", phase_}, {"state", "start"}});
    }
  });
}

void ConsoleView::PhaseEnded(Phase phase, ResultCode result) {
  const std::int32_t steps = g_progressSteps;
  loop_.Post([this, phase, result, when = Now(), steps] {
    record_.PhaseEnded(phase, result, when, steps);
    Log(when, "phase",
        std::string(PhaseName(phase)) + " ends: " + std::to_string(result) + " " +
            FlashlinkResultName(result));
    if (options_.display == Display::kJson) {
      Emit({{"event", "phase"},
            {"phase", PhaseName(phase)},
            {"state", "end"},
            {"result", result},
            {"result_name", FlashlinkResultName(result)}});
    }
  });
}

void ConsoleView::ShowStatus(const std::string& text) {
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
    case Display::kLines:
      PrintLine("[" + elapsedText_ + "] " + status_ + " " + std::to_string(position_) + "/" +
                std::to_string(total_) + " pages (" + std::to_string(Percent()) + "%), remaining " +
                remainingText_);
      break;
    case Display::kTerminal:
      Redraw();
      break;
  }
}

void ConsoleView::UpdateClock() {
  elapsedSeconds_ =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
          .count();
  elapsedText_ = ElapsedText(elapsedSeconds_);
  // One reading of the step count, as the window's clock takes it.
  const std::optional<std::string> remaining =
      RemainingText(elapsedSeconds_, g_progressSteps, total_);
  if (remaining) {
    remainingText_ = *remaining;
  }
}

void ConsoleView::Finish() {
  if (clockRunning_) {
    UpdateClock();
    clockRunning_ = false;
  }
  const std::int32_t result = g_result;
  const WallTime now = Now();
  record_.Finish(now, result, g_progressSteps);
  const bool success = result > 0;
  if (!success) {
    status_ = FailureText(status_, result);
  }
  const std::string summary = success ? "Update done" : status_ + " " + FlashlinkResultName(result);
  Log(now, "result",
      summary + " (result " + std::to_string(result) + ", exit status " +
          std::to_string(ExitStatusFor(result)) + ")");
  switch (options_.display) {
    case Display::kJson: {
      nlohmann::ordered_json event;
      event["event"] = "result";
      event["result"] = result;
      event["result_name"] = FlashlinkResultName(result);
      event["success"] = success;
      event["status"] = status_;
      event["pages"] = g_progressSteps.load();
      event["total"] = total_;
      event["elapsed"] = elapsedText_;
      event["exit_status"] = ExitStatusFor(result);
      Emit(std::move(event));
      break;
    }
    case Display::kLines:
      PrintLine("[" + elapsedText_ + "] " + summary + " (result " + std::to_string(result) + ")");
      break;
    case Display::kTerminal:
      Redraw();
      std::fprintf(out_, "\n%s%s%s (result %d)\n", success ? kGreen : kRed, summary.c_str(), kPlain,
                   result);
      std::fflush(out_);
      lineDrawn_ = false;
      break;
  }
}

void ConsoleView::ShowMessage(WallTime when, const std::string& text, int kind) {
  const std::string line = OneLine(text);
  const std::string kindName = MessageKindName(kind);
  record_.Message(text, kind);
  Log(when, kindName, line);
  if (options_.verbose) {
    ClearDrawnLine();
    std::fprintf(err_, "[%s] %s\n", kindName.c_str(), line.c_str());
    std::fflush(err_);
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
  }
}

int ConsoleView::Percent() const {
  if (total_ <= 0) {
    return position_ > 0 ? 100 : 0;
  }
  const std::int64_t percent = std::int64_t{position_} * 100 / total_;
  return static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100));
}

std::string ConsoleView::ProgressLine() const {
  const int percent = Percent();
  const int filled = percent * kBarWidth / 100;
  std::string line = status_;
  line += " [";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  line += "] ";
  const std::string percentText = std::to_string(percent);
  line.append(3 - std::min<std::size_t>(3, percentText.size()), ' ');
  line += percentText + "%  elapsed " + elapsedText_ + "  remaining " + remainingText_;
  return line;
}

void ConsoleView::Redraw() {
  std::string line = ProgressLine();
  // A line longer than the terminal would wrap, and the redraw would no longer land on it.
  const auto width = static_cast<std::size_t>(std::max(options_.terminalWidth - 1, 10));
  if (line.size() > width) {
    line.resize(width);
  }
  std::fprintf(out_, "%s%s", kClearLine, line.c_str());
  std::fflush(out_);
  lineDrawn_ = true;
}

void ConsoleView::ClearDrawnLine() {
  if (options_.display == Display::kTerminal && lineDrawn_) {
    std::fprintf(out_, "%s", kClearLine);
    std::fflush(out_);
  }
}

void ConsoleView::PrintLine(const std::string& line) {
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

void ConsoleView::Emit(nlohmann::ordered_json event) {
  PrintLine(JsonLine(event));
}

void ConsoleView::Log(WallTime when, const std::string& tag, const std::string& text) {
  if (options_.log == nullptr) {
    return;
  }
  std::fprintf(options_.log, "%s [%s] %s\n", LogTimestamp(when).c_str(), tag.c_str(),
               OneLine(text).c_str());
  std::fflush(options_.log);
}

}  // namespace burnbox::cli
