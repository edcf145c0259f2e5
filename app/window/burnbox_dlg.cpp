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

#include "app/exit_status.h"
#include "app/failure_advice.h"
#include "app/page_count.h"
#include "app/program_folder.h"
#include "app/progress_text.h"
#include "app/run_state.h"
#include "app/simulator_scenario.h"
#include "app/window/about_dlg.h"
#include "app/window/dialog_template.h"
#include "app/window/program_icon.h"
#include "app/window/sanitizer_hand_over.h"

namespace burnbox {
namespace {

// A fixed frame with a title and a window menu, no minimise or maximise box; the close
// box comes only once the update has ended.
constexpr Qt::WindowFlags kRunningFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;

constexpr int kMaxTitleLength = 127;
constexpr int kMaxStatusLength = 511;

const QColor kRunningColour(0, 0, 255);  // blue
const QColor kFailedColour(255, 0, 0);   // red
// A pass with a warning: not the red of a failure, not the blue of a run.
const QColor kWarningColour(176, 96, 0);  // amber

// The lines beneath the status line: the template's status line ends at 23 dialog units;
// they start 2 units below it, as wide as the status line.
constexpr int kDetailLeft = 7;
constexpr int kDetailTop = 25;
constexpr int kDetailWidth = 197;
constexpr int kDetailGap = 2;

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
  if (worker_.joinable()) {
    // The worker is never abandoned in the middle of a chip: its calls into this window
    // are still answered until it has ended.
    while (!workerFinished_.load()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    worker_.join();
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
  statusCtrl_->textColour = kRunningColour;
  statusCtrl_->repaint();
  statusCtrl_->update();

  // The program's folder becomes the current directory: the settings' relative paths name
  // files beside the program.
  PreparedRun prepared = PrepareWindowRun(
      options_.programFolder.empty() ? ProgramFolder() : options_.programFolder, run_);
  phases_ = prepared.phases;
  job_.lastPageMustConfirm = prepared.lastPageMustConfirm;
  check_ = std::move(prepared.check);
  for (const std::string& note : prepared.notes) {
    std::fprintf(stderr, "burnbox: %s\n", note.c_str());
  }
  if (!check_.Passed()) {
    ShowRefusal();
    return;
  }

  SetTimer(kStartTimer, options_.startDelay);
}

void CBurnboxDlg::ShowRefusal() {
  endHandled_ = true;
  statusCtrl_->textColour = kFailedColour;
  statusCtrl_->repaint();
  EnableClose(true);
  SetStatusTextNow(QString::fromLatin1(kSetupFailedStatus));
  const std::vector<std::string> lines = RefusalDetails(check_.reason);
  // In the window the reason starts a sentence of its own.
  std::vector<std::string> shown = lines;
  if (!shown[0].empty() && shown[0][0] >= 'a' && shown[0][0] <= 'z') {
    shown[0][0] = static_cast<char>(shown[0][0] - 'a' + 'A');
  }
  ShowDetail(shown);
  std::fprintf(stderr, "burnbox: setup error: %s\n", lines[0].c_str());
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::fprintf(stderr, "burnbox: %s\n", lines[i].c_str());
  }
}

void CBurnboxDlg::ShowDetail(const std::vector<std::string>& lines) {
  QString text;
  for (const std::string& line : lines) {
    if (!text.isEmpty()) {
      text += QLatin1Char('\n');
    }
    text += QString::fromStdString(line);
  }
  if (text.isEmpty() || detailCtrl_ != nullptr) {
    return;
  }
  detailCtrl_ = new QLabel(text, this);
  detailCtrl_->setWordWrap(true);
  detailCtrl_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette palette = detailCtrl_->palette();
  palette.setColor(QPalette::WindowText, kFailedColour);
  detailCtrl_->setPalette(palette);
  const QRect place = MapDialogRect(QRect(kDetailLeft, kDetailTop, kDetailWidth, 0), units_);
  const int height = detailCtrl_->heightForWidth(place.width());
  const int gap = MapDialogRect(QRect(0, 0, 0, kDetailGap), units_).height();
  // Everything from the progress bar down moves by what the lines take; the status line
  // and the width stay as they are.
  const int grow = height + gap;
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child != detailCtrl_ && child != statusCtrl_ && child->y() >= place.y()) {
      child->move(child->x(), child->y() + grow);
    }
  }
  detailCtrl_->setGeometry(place.x(), place.y(), place.width(), height);
  setFixedSize(width(), this->height() + grow);
  detailCtrl_->show();
}

int CBurnboxDlg::ExitStatus() const {
  if (!check_.Passed()) {
    return check_.exitStatus;
  }
  return ExitStatusFor(run_.result.load());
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
  job_.phases = phases_;
  job_.run = &run_;
  job_.view = this;
  job_.pause = options_.pause;
  UseCheckedImages(check_, job_);
  worker_ = std::thread([this] {
    UpdateWorker(&job_);
    workerFinished_.store(true);
    // Wakes the window's thread in case its destructor waits for this.
    PostWorkerCallEvent();
  });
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
  const std::int32_t result = run_.result.load();
  endHandled_ = true;
  if (result > 0) {
    std::fprintf(stderr, "burnbox: the update succeeded\n");
    // The worker waits in its end call: what it noted is there to read.
    if (!run_.unconfirmedLastPages.empty()) {
      ShowLastPageWarning();  // the window stays until the user has read it
    } else {
      options_.later(options_.closeDelay, [this] { EndProgram(); });
    }
    emit UpdateFinished(true);
    return;
  }
  const QString phaseText = statusCtrl_->text().left(kMaxStatusLength);
  statusCtrl_->textColour = kFailedColour;
  statusCtrl_->repaint();
  EnableClose(true);
  const std::string failure = FailureText(phaseText.toStdString(), result);
  SetStatusTextNow(QString::fromStdString(failure));
  statusCtrl_->update();
  LibraryErrors errors;
  {
    const flashlink::MutexLock lock(lastErrorMutex_);
    errors = libraryErrors_;
  }
  // The worker waits in its end call: the file of the phase that failed is still there.
  std::vector<std::string> details = LastPageLines(run_.unconfirmedLastPages);
  for (std::string& line : FailureDetails(result, errors, run_.phaseFile)) {
    details.push_back(std::move(line));
  }
  ShowDetail(details);
  // The same on the terminal, for whoever started the program from one.
  std::fprintf(stderr, "burnbox: %s\n", failure.c_str());
  for (const std::string& line : details) {
    std::fprintf(stderr, "burnbox: %s\n", line.c_str());
  }
  emit UpdateFinished(false);
}

void CBurnboxDlg::ShowLastPageWarning() {
  statusCtrl_->textColour = kWarningColour;
  statusCtrl_->repaint();
  EnableClose(true);
  SetStatusTextNow(QString::fromLatin1(kLastPageWarningStatus));
  const std::vector<std::string> lines = LastPageLines(run_.unconfirmedLastPages);
  ShowDetail(lines);
  if (detailCtrl_ != nullptr) {
    QPalette palette = detailCtrl_->palette();
    palette.setColor(QPalette::WindowText, kWarningColour);
    detailCtrl_->setPalette(palette);
  }
  for (const std::string& line : lines) {
    std::fprintf(stderr, "burnbox: warning: %s\n", line.c_str());
  }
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
  QDialog::done(result);
}

void CBurnboxDlg::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      done(QDialog::Accepted);
      return;
    case Qt::Key_Escape:
      done(QDialog::Rejected);
      return;
    case Qt::Key_F1:
      ShowAbout();
      return;
    default:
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
  return QDialog::event(event);
}

}  // namespace burnbox
