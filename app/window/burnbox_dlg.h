// CBurnboxDlg: the program's one window (template 102). It reads the settings, checks them
// and the files they name before any device is touched, counts the pages, and half a
// second after it opened starts the update worker and a one-second clock; it shows the
// phase, the progress, the elapsed and the remaining time. At the end it closes itself one
// second later on success, or turns the status line red with the failed phase and its
// result, shows the library's last error and the next step beneath it, and waits for the
// user to close it. A success with a chip's last page unconfirmed by its check answer does
// not close: its warning shows in amber, the chips beneath it, until the user closes it. A
// run that the check refuses never starts: the status line turns red at once, with the
// reason beneath it. Nothing the user does ends the window while the update runs.
#pragma once

#include <QDialog>
#include <QProgressBar>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/check/preflight.h"
#include "app/run/failure_advice.h"
#include "app/run/update_view.h"
#include "app/run/update_worker.h"
#include "app/run/view_call_queue.h"
#include "app/screen/screen.h"
#include "app/screen/window_loop.h"
#include "app/screen/window_program.h"
#include "app/settings/settings.h"
#include "app/window/dialog_template.h"
#include "app/window/x_color_static.h"
#include "base/annotated_mutex.h"

class QLabel;

namespace burnbox {

class CAboutDlg;

// What the window takes from whoever makes it. The defaults are the program's; tests
// shorten the waits and put the run on their own clock.
struct DialogOptions {
  // The program's folder (its settings are IAP/IAP.ini in it); empty: the folder of the
  // running executable.
  std::filesystem::path programFolder;
  std::chrono::milliseconds startDelay{500};    // from opening to the start of the update
  std::chrono::milliseconds clockPeriod{1000};  // of the elapsed and remaining time
  std::chrono::milliseconds closeDelay{1000};   // from a successful end to closing
  // Runs `call` on the window's thread after `delay`; empty: a single-shot Qt timer.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> call)> later;
  // The worker's waits (after the boot code, before the recalibration); empty: a sleep.
  std::function<void(std::chrono::milliseconds)> pause;
  // The calendar time in seconds; empty: the system's.
  std::function<std::int64_t()> now;
  // The production loop asked for on the command line; kNone: as the settings say
  // ([Station] Loop=1 for arrivals), else a single run.
  LoopTrigger loop = LoopTrigger::kNone;
  // The device selector in force (--device, FLASHLINK_DEVICE); empty: any device.
  std::string device;
  // The loop's production record (--record, absolute); empty: none.
  std::string recordFile;
  std::string metricsFile;  // --metrics; empty: the station file's MetricsFile=
  // The station's own settings file (--station, absolute); empty: the system's default one.
  std::string stationFile;
  // The operator (--operator); empty: the station file's.
  std::string operatorName;
};

// In the production loop the window does not close on success: each unit's run shows as a
// single run does; then the status line turns green for a pass or red for a failure, the
// counts beneath it, and back to waiting when the unit has gone (with the key trigger, Enter
// starts the next unit; with the scan trigger, the unit's label scanned into the window, its
// label then beside the counts). Between units the window may be closed; never while a unit
// runs.
class CBurnboxDlg : public QDialog, public UpdateView, public WindowLoopView {
  Q_OBJECT

 public:
  // `run` is the program's run state: the window fills it from the settings, the worker
  // writes it, the window shows it.
  explicit CBurnboxDlg(RunState& run, DialogOptions options = {}, QWidget* parent = nullptr);
  // Waits for a worker that still runs, handling its calls meanwhile.
  ~CBurnboxDlg() override;
  CBurnboxDlg(const CBurnboxDlg&) = delete;
  CBurnboxDlg& operator=(const CBurnboxDlg&) = delete;

  // The worker's calls. From the worker they run on the window's thread and return once
  // handled there.
  void SetStatusText(const std::string& text) override;
  void SetProgressPosition(std::int32_t position) override;
  void StopClock() override;
  void EndUpdate() override;
  // Keep the library's last error message, and where a phase stopped, for the failure view.
  void LibraryMessage(const char* text, int kind) override;
  void LibraryFailure(const FlashlinkFailure& failure) override;

  // The loop's calls, from its thread; each runs on the window's thread.
  void WaitForUnit(const LoopCounts& counts, std::int64_t elapsedMs) override;
  void UnitStarts(const UnitDevice& unit, std::int32_t totalPages, const LoopCounts& counts,
                  std::int64_t elapsedMs) override;
  void ScanRefused(const std::string& label, const std::string& reason) override;
  void UnitEnded(const UnitDevice& unit, ResultCode result, const LoopCounts& counts,
                 std::int64_t elapsedMs) override;
  void LoopStopped(int exitStatus, const std::string& reason) override;
  void LoopEnded(const LoopCounts& counts, std::int64_t elapsedMs) override;

  // A first SIGINT, SIGTERM or SIGHUP in the loop: the unit that runs finishes and is
  // recorded, then the window ends (with 0).
  void OnStopSignal();

  // The loop the window runs; kNone for a single run.
  LoopTrigger Loop() const { return loopTrigger_; }
  // The counts beneath the status line in the loop; none for a single run.
  QLabel* CountsCtrl() const { return countsCtrl_; }

  // A timer of the window fired: the start timer starts the update, the clock updates the
  // elapsed and remaining time. Other ids do nothing.
  void OnTimer(int id);
  bool IsTimerRunning(int id) const { return timers_.count(id) != 0; }

  // The About box, modal over the window: from the context menu or F1.
  void ShowAbout();
  CAboutDlg* AboutBox() const { return aboutDlg_; }

  // True once the end of the update was handled: from then on Close, Esc and Enter end
  // the window.
  bool UpdateEnded() const { return endHandled_; }

  const PhaseSettings& Phases() const { return phases_; }
  CXColorStatic& StatusCtrl() const { return *statusCtrl_; }
  QProgressBar& ProgressCtrl() const { return *progressCtrl_; }
  // The lines beneath the status line after a failure or a refusal; none before.
  QLabel* DetailCtrl() const { return detailCtrl_; }
  // What the check before the run found; a refused run never starts.
  const PreflightResult& Check() const { return check_; }

  // The program's exit status once the window has ended: 0 after a successful update, the
  // result code's magnitude after a failed one, the refusal's status (78, or 66 for a file
  // that cannot be read) when the run never started.
  int ExitStatus() const;

  // Every way of ending the window comes here; before the end of the update it is refused.
  void done(int result) override;

 signals:
  // The end of the update was handled (succeeded: the run's result was above 0).
  void UpdateFinished(bool succeeded);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void DoDataExchange();
  void OnInitDialog();
  void StartUpdate();
  void UpdateClock();
  void FinishUpdate();
  void EndProgram();
  void SetStatusTextNow(const QString& text);
  // Turns the screen of a state into the window's controls.
  void Show(const Screen& screen);
  // The run is refused before it starts: red status, the reason beneath, Close usable.
  void ShowRefusal();
  // Shows `lines` beneath the status line (beneath the counts in the loop), in `colour`;
  // none hides them. The controls below move and the window grows or shrinks by what they
  // take.
  void ShowDetail(const std::vector<std::string>& lines, const QColor& colour);
  // Places the counts and the lines beneath the status line, and everything below them.
  void LayOutBeneathStatus();
  void StartLoop();
  // The scanning loop: what was typed into the window goes to the loop.
  void Type(const std::string& text);
  // Answers the worker's calls until it has ended.
  void WaitForWorker();
  void EnableClose(bool enable);
  void SetTimer(int id, std::chrono::milliseconds period);
  void KillTimer(int id);
  std::int64_t Now() const;
  // Runs `call` on the window's thread and returns once it ran there.
  void OnWindowThread(const std::function<void()>& call);
  void RunWorkerCalls();
  // Wakes the window's thread for the worker's calls; from the worker.
  void PostWorkerCallEvent();

  RunState& run_;
  DialogOptions options_;
  PhaseSettings phases_;
  PreflightResult check_;
  std::int32_t total_ = 0;  // the bar's total; 0: the bar stays still and empty
  CXColorStatic* statusCtrl_ = nullptr;
  QProgressBar* progressCtrl_ = nullptr;
  QLabel* elapsedCtrl_ = nullptr;
  QLabel* remainingCtrl_ = nullptr;
  QLabel* detailCtrl_ = nullptr;
  QLabel* countsCtrl_ = nullptr;
  // The controls below the lines beneath the status line, at their places in the template,
  // and the window's height there.
  std::vector<std::pair<QWidget*, int>> lowerControls_;
  int templateHeight_ = 0;
  DialogBaseUnits units_;
  CAboutDlg* aboutDlg_ = nullptr;
  std::map<int, int> timers_;   // the window's timer ids to Qt's
  std::int64_t startTime_ = 0;  // calendar seconds when the update started
  bool endHandled_ = false;
  UpdateJob job_;
  std::thread worker_;
  std::atomic<bool> workerFinished_{false};
  LoopTrigger loopTrigger_ = LoopTrigger::kNone;
  PreparedRun prepared_;  // the settings and the check that the loop starts from
  std::unique_ptr<WindowLoop> loop_;
  int loopStatus_ = 0;  // the exit status of a loop that could not go on
  bool stopSignalled_ = false;
  bool closing_ = false;  // a loop window waits for its loop to end

  flashlink::Mutex lastErrorMutex_;
  LibraryErrors libraryErrors_ FL_GUARDED_BY(lastErrorMutex_);

  // The worker's calls waiting for the window's thread; queuing one posts the event that
  // brings the window's thread to them.
  ViewCallQueue workerCalls_{[this] { PostWorkerCallEvent(); }};
};

}  // namespace burnbox
