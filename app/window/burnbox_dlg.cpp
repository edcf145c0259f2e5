#include "app/window/burnbox_dlg.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/run/exit_status.h"
#include "app/run/failure_advice.h"
#include "app/run/page_count.h"
#include "app/run/progress_text.h"
#include "app/run/run_state.h"
#include "app/settings/program_folder.h"
#include "app/settings/simulator_scenario.h"
#include "app/window/about_dlg.h"
#include "app/window/dialog_template.h"
#include "app/window/program_icon.h"
#include "app/window/sanitizer_hand_over.h"
#include "app/window/stop_signals.h"

namespace burnbox {
namespace {

// A fixed frame with a title and a window menu, no minimise or maximise box; the close
// box comes only once the update has ended.
constexpr Qt::WindowFlags kRunningFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;

constexpr int kMaxTitleLength = 127;
constexpr int kMaxStatusLength = 511;

// The lines beneath the status line: the template's status line ends at 23 dialog units;
// they start 2 units below it, as wide as the status line.
constexpr int kDetailLeft = 7;
constexpr int kDetailTop = 25;
constexpr int kDetailWidth = 197;
constexpr int kDetailGap = 2;

QColor ColourOf(ColourRole role) {
  const Rgb rgb = RgbOf(role);
  return {rgb.red, rgb.green, rgb.blue};
}

// The event that tells the window's thread that the worker waits for a call.
const QEvent::Type kWorkerCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

CBurnboxDlg::CBurnboxDlg(RunState& run, DialogOptions options, QWidget* parent)
    : QDialog(parent, kRunningFlags), run_(run), options_(std::move(options)) {
  if (!options_.pause) {
    options_.pause = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
  }
  if (!options_.later) {
    options_.later = [this](std::chrono::milliseconds delay, std::function<void()> call) {
      QTimer::singleShot(delay, this, std::move(call));
    };
  }
  DoDataExchange();
  OnInitDialog();
}

CBurnboxDlg::~CBurnboxDlg() {
  for (const auto& [id, qtId] : timers_) {
    killTimer(qtId);
  }
  timers_.clear();
  StopSignals::Unroute(this);
  if (loop_) {
    loop_->Stop();  // a unit that runs finishes first
  }
  if (worker_.joinable()) {
    // The worker is never abandoned in the middle of a chip: its calls into this window
    // are still answered until it has ended.
    WaitForWorker();
    worker_.join();
  }
}

void CBurnboxDlg::WaitForWorker() {
  while (!workerFinished_.load()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

void CBurnboxDlg::DoDataExchange() {
  units_ = BuildDialog(*this, kProgressDialogTemplate);
  statusCtrl_ = static_cast<CXColorStatic*>(FindControl(*this, kIdStatus));
  statusCtrl_->PreSubclassWindow();
  progressCtrl_ = static_cast<QProgressBar*>(FindControl(*this, kIdProgress));
  elapsedCtrl_ = static_cast<QLabel*>(FindControl(*this, kIdElapsed));
  remainingCtrl_ = static_cast<QLabel*>(FindControl(*this, kIdRemaining));
}

void CBurnboxDlg::OnInitDialog() {
  setWindowIcon(ProgramIcon());
  setWindowTitle(windowTitle().left(kMaxTitleLength) + QString::fromLatin1(kTitleSuffix));
  if (!ActiveScenario().empty()) {
    // A simulated success must never pass for a programmed board.
    setWindowTitle(windowTitle() + QString::fromLatin1(kSimulatedTitleSuffix));
  }

  statusCtrl_->SetStatusFont();
  statusCtrl_->textColour = ColourOf(ColourRole::kRunning);
  statusCtrl_->repaint();
  statusCtrl_->update();

  // The program's folder becomes the current directory: the settings' relative paths name
  // files beside the program.
  prepared_ =
      PrepareWindowRun(options_.programFolder.empty() ? ProgramFolder() : options_.programFolder,
                       run_, options_.stationFile, options_.operatorName);
  phases_ = prepared_.phases;
  for (const std::string& note : prepared_.notes) {
    std::fprintf(stderr, "burnbox: %s\n", note.c_str());
  }
  const WindowStart start = StartOf(prepared_, options_.loop, options_.recordFile);
  check_ = std::move(prepared_.check);
  if (start.refusalStatus != 0) {
    check_.exitStatus = start.refusalStatus;
    check_.reason = start.refusal;
    ShowRefusal();
    return;
  }
  loopTrigger_ = start.trigger;
  if (loopTrigger_ != LoopTrigger::kNone) {
    countsCtrl_ = new QLabel(QString::fromStdString(CountsLine({}, 0)), this);
    countsCtrl_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LayOutBeneathStatus();
    countsCtrl_->show();
  }

  SetTimer(kStartTimer, options_.startDelay);
}

void CBurnboxDlg::Show(const Screen& screen) {
  if (screen.mayClose) {
    endHandled_ = *screen.mayClose;
  }
  if (screen.statusColour) {
    statusCtrl_->textColour = ColourOf(*screen.statusColour);
    statusCtrl_->repaint();
  }
  if (screen.closeBox) {
    EnableClose(*screen.closeBox);
  }
  if (screen.status) {
    SetStatusTextNow(QString::fromStdString(*screen.status));
  }
  if (screen.counts && countsCtrl_ != nullptr) {
    countsCtrl_->setText(QString::fromStdString(*screen.counts));
  }
  if (screen.detail) {
    ShowDetail(*screen.detail, ColourOf(screen.detailColour));
  } else if (screen.counts && countsCtrl_ != nullptr) {
    LayOutBeneathStatus();
  }
  for (const std::string& line : screen.said) {
    std::fprintf(stderr, "burnbox: %s\n", line.c_str());
  }
  switch (screen.closesItself) {
    case SelfClose::kNo:
      break;
    case SelfClose::kAtOnce:
      options_.later(std::chrono::milliseconds(0), [this] { EndProgram(); });
      break;
    case SelfClose::kAfterDelay:
      options_.later(options_.closeDelay, [this] { EndProgram(); });
      break;
  }
}

void CBurnboxDlg::ShowRefusal() {
  Show(RefusedScreen(check_.reason));
}

void CBurnboxDlg::ShowDetail(const std::vector<std::string>& lines, const QColor& colour) {
  QString text;
  for (const std::string& line : lines) {
    if (!text.isEmpty()) {
      text += QLatin1Char('\n');
    }
    text += QString::fromStdString(line);
  }
  if (text.isEmpty() && detailCtrl_ == nullptr) {
    return;
  }
  if (detailCtrl_ == nullptr) {
    detailCtrl_ = new QLabel(this);
    detailCtrl_->setWordWrap(true);
    detailCtrl_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  detailCtrl_->setText(text);
  QPalette palette = detailCtrl_->palette();
  palette.setColor(QPalette::WindowText, colour);
  detailCtrl_->setPalette(palette);
  LayOutBeneathStatus();
  detailCtrl_->setVisible(!text.isEmpty());
}

void CBurnboxDlg::LayOutBeneathStatus() {
  const QRect place = MapDialogRect(QRect(kDetailLeft, kDetailTop, kDetailWidth, 0), units_);
  if (templateHeight_ == 0) {
    templateHeight_ = height();
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child != detailCtrl_ && child != countsCtrl_ && child != statusCtrl_ &&
          child->y() >= place.y()) {
        lowerControls_.emplace_back(child, child->y());
      }
    }
  }
  const int gap = MapDialogRect(QRect(0, 0, 0, kDetailGap), units_).height();
  // The counts, then the lines, each as high as its text takes; everything from the
  // progress bar down moves by what they take. The status line and the width stay.
  int top = place.y();
  for (QLabel* label : {countsCtrl_, detailCtrl_}) {
    if (label == nullptr || label->text().isEmpty()) {
      continue;
    }
    const int height = label->heightForWidth(place.width());
    label->setGeometry(place.x(), top, place.width(),
                       height > 0 ? height : label->sizeHint().height());
    top += label->height() + gap;
  }
  const int grow = top - place.y();
  for (const auto& [child, y] : lowerControls_) {
    child->move(child->x(), y + grow);
  }
  setFixedSize(width(), templateHeight_ + grow);
}

int CBurnboxDlg::ExitStatus() const {
  return ScreenExitStatus(check_.exitStatus, loopTrigger_, loopStatus_, run_.result.load());
}

void CBurnboxDlg::OnTimer(int id) {
  if (id == kStartTimer) {
    StartUpdate();
  } else if (id == kClockTimer) {
    UpdateClock();
  }
}

void CBurnboxDlg::StartUpdate() {
  KillTimer(kStartTimer);
  if (worker_.joinable()) {
    return;  // one run per start of the program
  }
  // The whole total: the other platform's 16-bit range message took it modulo 65536, so a
  // run of more steps had its bar full (and then stuck) long before its end. A range of
  // 0..0 would show the bar's busy animation, which reads as work going on: a run without
  // pages (the recalibration alone) has a still, empty bar.
  total_ = run_.totalPages;
  progressCtrl_->setRange(0, std::max(total_, 1));
  progressCtrl_->setValue(0);
  startTime_ = Now();
  SetTimer(kClockTimer, options_.clockPeriod);
  job_.run = &run_;
  job_.view = this;
  job_.pause = options_.pause;
  if (loopTrigger_ != LoopTrigger::kNone) {
    KillTimer(kClockTimer);  // each unit starts it
    StartLoop();
    return;
  }
  worker_ = std::thread([this] {
    RunWindowUnit(prepared_, run_, *this, job_.pause);
    workerFinished_.store(true);
    // Wakes the window's thread in case its destructor waits for this.
    PostWorkerCallEvent();
  });
}

void CBurnboxDlg::StartLoop() {
  WindowLoopJob loop = LoopJobFrom(prepared_, job_);
  loop.trigger = loopTrigger_;
  loop.selector = options_.device;
  loop.recordFile = options_.recordFile;
  loop.metricsFile = options_.metricsFile;
  loop.view = this;
  loop_ = std::make_unique<WindowLoop>(std::move(loop));
  StopSignals::Route(this, [this] { OnStopSignal(); });
  worker_ = std::thread([this] {
    loop_->Run();
    workerFinished_.store(true);
    PostWorkerCallEvent();
  });
}

void CBurnboxDlg::WaitForUnit(const LoopCounts& counts, std::int64_t elapsedMs) {
  OnWindowThread([this, counts, elapsedMs] {
    progressCtrl_->setValue(0);
    Show(WaitingScreen(loopTrigger_, counts, elapsedMs));
  });
}

void CBurnboxDlg::UnitStarts(const UnitDevice& unit, std::int32_t totalPages,
                             const LoopCounts& counts, std::int64_t elapsedMs) {
  OnWindowThread([this, &unit, totalPages, counts, elapsedMs] {
    {
      const flashlink::MutexLock lock(lastErrorMutex_);
      libraryErrors_ = LibraryErrors();
    }
    total_ = totalPages;
    progressCtrl_->setRange(0, std::max(total_, 1));
    progressCtrl_->setValue(0);
    startTime_ = Now();
    elapsedCtrl_->setText(QString::fromStdString(ElapsedText(0)));
    remainingCtrl_->setText(QStringLiteral("99:99:99"));
    SetTimer(kClockTimer, options_.clockPeriod);
    Show(UnitStartScreen(unit, counts, elapsedMs));
  });
}

void CBurnboxDlg::ScanRefused(const std::string& label, const std::string& reason) {
  OnWindowThread([this, &label, &reason] { Show(ScanRefusedScreen(label, reason)); });
}

void CBurnboxDlg::Type(const std::string& text) {
  if (loop_) {
    loop_->Typed(text);
  }
}

void CBurnboxDlg::UnitEnded(const UnitDevice& unit, ResultCode result, const LoopCounts& counts,
                            std::int64_t elapsedMs) {
  OnWindowThread([this, &unit, result, counts, elapsedMs] {
    Show(UnitEndScreen(unit, result, counts, elapsedMs));
  });
}

void CBurnboxDlg::LoopStopped(int exitStatus, const std::string& reason) {
  OnWindowThread([this, exitStatus, &reason] {
    loopStatus_ = exitStatus;
    KillTimer(kClockTimer);
    Show(LoopStoppedScreen(reason));
  });
}

void CBurnboxDlg::LoopEnded(const LoopCounts& counts, std::int64_t elapsedMs) {
  OnWindowThread(
      [this, counts, elapsedMs] { Show(LoopEndedScreen(counts, elapsedMs, stopSignalled_)); });
}

void CBurnboxDlg::OnStopSignal() {
  stopSignalled_ = true;
  if (workerFinished_.load()) {
    EndProgram();  // the loop had stopped already (a refusal on show): nothing runs
  } else if (loop_) {
    loop_->Stop();  // the unit that runs finishes; the loop then ends, and this window
  }
}

void CBurnboxDlg::UpdateClock() {
  const std::int64_t elapsed = Now() - startTime_;
  elapsedCtrl_->setText(QString::fromStdString(ElapsedText(elapsed)));
  const std::optional<std::string> remaining =
      RemainingText(elapsed, run_.progressSteps.load(), run_.totalPages);
  if (remaining) {
    remainingCtrl_->setText(QString::fromStdString(*remaining));
  }
}

void CBurnboxDlg::SetStatusText(const std::string& text) {
  OnWindowThread([this, &text] { SetStatusTextNow(QString::fromStdString(text)); });
}

void CBurnboxDlg::SetProgressPosition(std::int32_t position) {
  OnWindowThread([this, position] {
    // Steps beyond a short total keep the bar full, as the bar of the other platform did.
    if (total_ > 0) {
      progressCtrl_->setValue(
          std::clamp(position, progressCtrl_->minimum(), progressCtrl_->maximum()));
    }
  });
}

void CBurnboxDlg::LibraryMessage(const char* text, int kind) {
  const flashlink::MutexLock lock(lastErrorMutex_);
  libraryErrors_.Note(text, kind);
}

void CBurnboxDlg::LibraryFailure(const FlashlinkFailure& failure) {
  const flashlink::MutexLock lock(lastErrorMutex_);
  libraryErrors_.Take(failure);
}

void CBurnboxDlg::StopClock() {
  OnWindowThread([this] { KillTimer(kClockTimer); });
}

void CBurnboxDlg::EndUpdate() {
  OnWindowThread([this] {
    KillTimer(kClockTimer);
    FinishUpdate();
  });
}

void CBurnboxDlg::FinishUpdate() {
  RunEnd end;
  end.trigger = loopTrigger_;
  end.result = run_.result.load();
  end.phaseText = statusCtrl_->text().left(kMaxStatusLength).toStdString();
  // The worker waits in its end call: what it noted, and the file of the phase that failed,
  // are there to read.
  end.unconfirmed = run_.unconfirmedLastPages;
  {
    const flashlink::MutexLock lock(lastErrorMutex_);
    end.errors = libraryErrors_;
  }
  end.phaseFile = run_.phaseFile;
  Show(EndScreen(end));
  emit UpdateFinished(end.result > 0);
}

void CBurnboxDlg::EndProgram() {
  if (aboutDlg_ != nullptr) {
    aboutDlg_->reject();
  }
  done(QDialog::Accepted);
}

void CBurnboxDlg::SetStatusTextNow(const QString& text) {
  statusCtrl_->setText(text);
  statusCtrl_->update();
}

void CBurnboxDlg::EnableClose(bool enable) {
  // Told to the window system directly: changing a shown dialog's flags through the
  // widget would hide it, and hiding a modal dialog ends it.
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(Qt::WindowCloseButtonHint, enable);
  overrideWindowFlags(flags);
  if (QWindow* window = windowHandle()) {
    window->setFlags(flags);
  }
}

void CBurnboxDlg::ShowAbout() {
  if (aboutDlg_ != nullptr) {
    return;
  }
  CAboutDlg about(this);
  aboutDlg_ = &about;
  about.exec();
  aboutDlg_ = nullptr;
}

void CBurnboxDlg::done(int result) {
  if (!endHandled_) {
    return;  // a chip may be half programmed
  }
  if (closing_) {
    return;  // a second close while the loop ends
  }
  if (loop_) {
    loop_->Stop();  // it waits for a unit: it ends there
    // Its last calls into this window (the summary) are answered while the window is whole.
    closing_ = true;
    WaitForWorker();
    closing_ = false;
  }
  QDialog::done(result);
}

void CBurnboxDlg::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      switch (OnEnter(loopTrigger_, endHandled_)) {
        case EnterKey::kClose:
          done(QDialog::Accepted);
          break;
        case EnterKey::kNextUnit:
          if (loop_) {
            loop_->Press();
          }
          break;
        case EnterKey::kEndsScan:
          Type("\r");
          break;
        case EnterKey::kIgnoredWhileRunning:
        case EnterKey::kIgnoredInLoop:
          break;
      }
      return;
    case Qt::Key_Escape:
      done(QDialog::Rejected);
      return;
    case Qt::Key_F1:
      ShowAbout();
      return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      if (TakesTypedText(loopTrigger_)) {
        Type("\t");  // a scan's ending, never a move of the focus
        return;
      }
      QDialog::keyPressEvent(event);
      return;
    default:
      if (TakesTypedText(loopTrigger_) && !event->text().isEmpty()) {
        Type(event->text().toStdString());
        return;
      }
      QDialog::keyPressEvent(event);
  }
}

void CBurnboxDlg::closeEvent(QCloseEvent* event) {
  if (!endHandled_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void CBurnboxDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* about = menu.addAction(tr("&About Burnbox..."));
  about->setShortcut(QKeySequence(Qt::Key_F1));
  if (menu.exec(event->globalPos()) == about) {
    ShowAbout();
  }
}

void CBurnboxDlg::timerEvent(QTimerEvent* event) {
  for (const auto& [id, qtId] : timers_) {
    if (qtId == event->timerId()) {
      OnTimer(id);
      return;
    }
  }
  QDialog::timerEvent(event);
}

void CBurnboxDlg::SetTimer(int id, std::chrono::milliseconds period) {
  KillTimer(id);
  timers_[id] = startTimer(period);
}

void CBurnboxDlg::KillTimer(int id) {
  const auto timer = timers_.find(id);
  if (timer != timers_.end()) {
    killTimer(timer->second);
    timers_.erase(timer);
  }
}

std::int64_t CBurnboxDlg::Now() const {
  return options_.now ? options_.now() : static_cast<std::int64_t>(std::time(nullptr));
}

void CBurnboxDlg::OnWindowThread(const std::function<void()>& call) {
  if (QThread::currentThread() == thread()) {
    call();
    return;
  }
  // A blocking queued call. The hand-over goes through the queue's lock rather than
  // through Qt's blocking connection, so that the thread sanitizer sees it: Qt's own locks
  // are inside its library, where the sanitizer cannot look.
  workerCalls_.Call(call);
}

void CBurnboxDlg::RunWorkerCalls() {
  workerCalls_.RunPending();
}

void CBurnboxDlg::PostWorkerCallEvent() {
  auto* event = new QEvent(kWorkerCallEvent);
  ReleaseToReceiver(this);
  QCoreApplication::postEvent(this, event);
}

bool CBurnboxDlg::event(QEvent* event) {
  AcquireFromPoster(this);
  if (event->type() == kWorkerCallEvent) {
    RunWorkerCalls();
    return true;
  }
  if (event->type() == QEvent::KeyPress && TakesTypedText(loopTrigger_)) {
    // A scanner's tab ends its label: it never moves the focus, whatever the window holds
    // that could take it.
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      keyPressEvent(key);
      return true;
    }
  }
  return QDialog::event(event);
}

}  // namespace burnbox
