#include "app/win32/burnbox_dlg.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/run/exit_status.h"
#include "app/run/failure_advice.h"
#include "app/run/progress_text.h"
#include "app/screen/window_program.h"
#include "app/settings/program_folder.h"
#include "app/settings/simulator_scenario.h"
#include "app/win32/about_dlg.h"
#include "app/win32/trace.h"

namespace burnbox::win32 {
namespace {

constexpr UINT kAboutCommand = 0x0010;
constexpr int kMaxTitleLength = 127;
constexpr int kMaxStatusLength = 511;
constexpr DWORD kCloseDelayMs = 1000;
constexpr UINT kStartDelayMs = 500;
constexpr UINT kClockPeriodMs = 1000;

// The lines beneath the status line, in dialog units: the template's status line ends at
// 23; they start 2 below it, as wide as the status line.
constexpr RECT kDetailPlace = {7, 25, 7 + 197, 25};
constexpr int kDetailGap = 2;

COLORREF ColourOf(ColourRole role) {
  const Rgb rgb = RgbOf(role);
  return RGB(rgb.red, rgb.green, rgb.blue);
}

std::string ColourText(COLORREF colour) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06lx", static_cast<unsigned long>(colour));
  return text;
}

// The lines as one text for a static control.
std::wstring JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) {
      text += "\r\n";
    }
    text += line;
  }
  return Widen(text);
}

}  // namespace

CBurnboxDlg::CBurnboxDlg(RunState& run, WindowArguments asked, std::string device)
    : CDialog(IDD_BURNBOX_DIALOG),
      hIcon(::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      run_(run),
      asked_(std::move(asked)),
      device_(std::move(device)) {}

CBurnboxDlg::~CBurnboxDlg() {
  if (loop_) {
    loop_->Stop();  // a unit that runs finishes first
  }
  if (worker_.joinable()) {
    // The worker is never abandoned in the middle of a chip, and the program does not end
    // before the worker has let its library object go: the library's own clean-up at the
    // program's end could not wait for its threads. A call it sends meanwhile to a window
    // that is gone returns at once.
    worker_.join();
  }
  if (detailFont_ != nullptr) {
    ::DeleteObject(detailFont_);
  }
}

void CBurnboxDlg::DoDataExchange() {
  statusCtrl.SubclassDlgItem(IDC_STATUS, GetSafeHwnd());
  progressCtrl = GetDlgItem(IDC_PROGRESS);
}

BOOL CBurnboxDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  const HWND window = GetSafeHwnd();

  EnableClose(false);
  ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(hIcon));
  ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(hIcon));

  wchar_t caption[kMaxTitleLength + 1] = {};
  ::GetWindowTextW(window, caption, kMaxTitleLength + 1);
  std::string title = Narrow(caption) + kTitleSuffix;
  if (!ActiveScenario().empty()) {
    // A simulated success must never pass for a programmed board.
    title += kSimulatedTitleSuffix;
  }
  ::SetWindowTextW(window, Widen(title).c_str());
  FitCaption();

  statusCtrl.SetStatusFont();
  statusCtrl.textColour = ColourOf(ColourRole::kRunning);
  RedrawStatus();
  ::InvalidateRect(statusCtrl.GetSafeHwnd(), nullptr, TRUE);

  // The program's folder becomes the current directory: the settings' relative paths name
  // files beside the program. Then the settings, the check before the run and the count.
  prepared_ = PrepareWindowRun(ProgramFolder(), run_, asked_.stationFile, asked_.operatorName);
  const PreparedRun& prepared = prepared_;
  rekDelayMs = prepared.phases.rekDelayMs;
  bootCodeWaitSeconds = prepared.phases.bootCodeWaitSeconds;
  doBootCode = prepared.phases.doBootCode;
  doFirmware = prepared.phases.doFirmware;
  doRek = prepared.phases.doRek;
  bootCodePath = prepared.phases.bootCodePath;
  firmwarePath = prepared.phases.firmwarePath;
  for (const std::string& note : prepared.notes) {
    std::fprintf(stderr, "burnbox: %s\n", note.c_str());
  }
  const WindowStart start = StartOf(prepared, asked_.loop, asked_.recordFile);
  check_ = std::move(prepared_.check);
  if (start.refusalStatus != 0) {
    check_.exitStatus = start.refusalStatus;
    check_.reason = start.refusal;
    ShowRefusal();
    return TRUE;
  }
  loopTrigger_ = start.trigger;
  if (loopTrigger_ != LoopTrigger::kNone) {
    countsCtrl_ = MakeStatic(IDC_COUNTS);
    SetCounts(CountsLine({}, 0));
  }
  ::SetTimer(window, kStartTimer, kStartDelayMs, nullptr);
  return TRUE;
}

INT_PTR CBurnboxDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  if (message == kEndMessage) {
    ::KillTimer(GetSafeHwnd(), kClockTimer);
    FinishUpdate();
  } else if (message == kWorkerCallMessage) {
    (*reinterpret_cast<const std::function<void()>*>(lParam))();
    handled = true;
    return 0;
  }
  return CDialog::WindowProc(message, wParam, lParam, handled);
}

bool CBurnboxDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
  switch (message) {
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == kAboutCommand) {
        OnSysCommand(wParam);
        return true;
      }
      return false;
    case WM_PAINT:
      return OnPaint();
    case WM_TIMER:
      OnTimer(wParam);
      return true;
    case WM_QUERYDRAGICON:
      result = reinterpret_cast<INT_PTR>(hIcon);
      return true;
    case WM_CTLCOLORSTATIC:
      if (countsCtrl_ != nullptr && reinterpret_cast<HWND>(lParam) == countsCtrl_) {
        return false;  // in the dialog's own colours
      }
      if (detailCtrl_ != nullptr && reinterpret_cast<HWND>(lParam) == detailCtrl_) {
        const auto dc = reinterpret_cast<HDC>(wParam);
        ::SetTextColor(dc, detailColour_);
        ::SetBkMode(dc, TRANSPARENT);
        result = reinterpret_cast<INT_PTR>(::GetSysColorBrush(COLOR_BTNFACE));
        return true;
      }
      return false;
    default:
      return CDialog::OnMessage(message, wParam, lParam, result);
  }
}

void CBurnboxDlg::OnSysCommand(WPARAM /*command*/) {
  Trace("About box opened");
  CAboutDlg about(this);
  about.DoModal();
}

bool CBurnboxDlg::OnPaint() {
  const HWND window = GetSafeHwnd();
  if (!::IsIconic(window)) {
    return false;  // the dialog's own painting
  }
  PAINTSTRUCT paint{};
  const HDC dc = ::BeginPaint(window, &paint);
  ::SendMessageW(window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const int iconWidth = ::GetSystemMetrics(SM_CXICON);
  const int iconHeight = ::GetSystemMetrics(SM_CYICON);
  RECT client{};
  ::GetClientRect(window, &client);
  const int x = (client.right - client.left - iconWidth + 1) / 2;
  const int y = (client.bottom - client.top - iconHeight + 1) / 2;
  ::DrawIcon(dc, x, y, hIcon);
  ::EndPaint(window, &paint);
  return true;
}

void CBurnboxDlg::OnTimer(UINT_PTR id) {
  if (id == kStartTimer) {
    StartUpdate();
  } else if (id == kClockTimer) {
    UpdateClock();
  }
}

void CBurnboxDlg::StartUpdate() {
  const HWND window = GetSafeHwnd();
  ::KillTimer(window, kStartTimer);
  if (worker_.joinable()) {
    return;  // one run per start of the program
  }
  // The bar's 16-bit range; a run has far fewer steps than 65536.
  ::SendMessageW(progressCtrl, PBM_SETRANGE, 0,
                 MAKELPARAM(0, static_cast<WORD>(run_.totalPages & 0xFFFF)));
  startTime_ = static_cast<std::int64_t>(std::time(nullptr));
  ::SetTimer(window, kClockTimer, kClockPeriodMs, nullptr);
  job_.run = &run_;
  job_.view = this;
  job_.pause = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
  if (loopTrigger_ != LoopTrigger::kNone) {
    ::KillTimer(window, kClockTimer);  // each unit starts it
    StartLoop();
    return;
  }
  worker_ = std::thread([this] { RunWindowUnit(prepared_, run_, *this, job_.pause); });
}

void CBurnboxDlg::StartLoop() {
  WindowLoopJob loop = LoopJobFrom(prepared_, job_);
  loop.trigger = loopTrigger_;
  loop.selector = device_;
  loop.recordFile = asked_.recordFile;
  loop.metricsFile = asked_.metricsFile;
  loop.view = this;
  loop_ = std::make_unique<WindowLoop>(std::move(loop));
  worker_ = std::thread([this] { loop_->Run(); });
}

void CBurnboxDlg::WaitForUnit(const LoopCounts& counts, std::int64_t elapsedMs) {
  OnWindowThread([this, counts, elapsedMs] {
    ::SendMessageW(progressCtrl, PBM_SETPOS, 0, 0);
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
    ::SendMessageW(progressCtrl, PBM_SETRANGE, 0,
                   MAKELPARAM(0, static_cast<WORD>(totalPages & 0xFFFF)));
    ::SendMessageW(progressCtrl, PBM_SETPOS, 0, 0);
    const HWND window = GetSafeHwnd();
    ::SetDlgItemTextW(window, IDC_ELAPSED, Widen(ElapsedText(0)).c_str());
    ::SetDlgItemTextW(window, IDC_REMAINING, L"99:99:99");
    startTime_ = static_cast<std::int64_t>(std::time(nullptr));
    ::SetTimer(window, kClockTimer, kClockPeriodMs, nullptr);
    Show(UnitStartScreen(unit, counts, elapsedMs));
  });
}

void CBurnboxDlg::ScanRefused(const std::string& label, const std::string& reason) {
  OnWindowThread([this, &label, &reason] { Show(ScanRefusedScreen(label, reason)); });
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
    ::KillTimer(GetSafeHwnd(), kClockTimer);
    Show(LoopStoppedScreen(reason));
  });
}

void CBurnboxDlg::LoopEnded(const LoopCounts& counts, std::int64_t elapsedMs) {
  // Only lines on the terminal: this window takes no stop signal.
  Say(LoopEndedScreen(counts, elapsedMs, false).said);
}

void CBurnboxDlg::SetCounts(const std::string& line) {
  if (countsCtrl_ == nullptr) {
    return;
  }
  Trace("counts \"" + line + "\"");
  ::SetWindowTextW(countsCtrl_, Widen(line).c_str());
  LayOutBeneathStatus();
}

void CBurnboxDlg::UpdateClock() {
  const std::int64_t elapsed = static_cast<std::int64_t>(std::time(nullptr)) - startTime_;
  ::SetDlgItemTextW(GetSafeHwnd(), IDC_ELAPSED, Widen(ElapsedText(elapsed)).c_str());
  const std::optional<std::string> remaining =
      RemainingText(elapsed, run_.progressSteps.load(), run_.totalPages);
  if (remaining) {
    ::SetDlgItemTextW(GetSafeHwnd(), IDC_REMAINING, Widen(*remaining).c_str());
  }
}

void CBurnboxDlg::SetStatusText(const std::string& text) {
  OnWindowThread([this, &text] { SetStatusTextNow(text); });
}

void CBurnboxDlg::SetProgressPosition(std::int32_t position) {
  OnWindowThread([this, position] {
    ::SendMessageW(progressCtrl, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  });
}

void CBurnboxDlg::StopClock() {
  OnWindowThread([this] { ::KillTimer(GetSafeHwnd(), kClockTimer); });
}

void CBurnboxDlg::EndUpdate() {
  // Sent, not posted: the worker waits in it while the window shows the end, so the run's
  // state is still while it is read.
  ::SendMessageW(GetSafeHwnd(), kEndMessage, 0, 0);
}

void CBurnboxDlg::LibraryMessage(const char* text, int kind) {
  const flashlink::MutexLock lock(lastErrorMutex_);
  libraryErrors_.Note(text, kind);
}

void CBurnboxDlg::LibraryFailure(const FlashlinkFailure& failure) {
  const flashlink::MutexLock lock(lastErrorMutex_);
  libraryErrors_.Take(failure);
}

void CBurnboxDlg::FinishUpdate() {
  RunEnd end;
  end.trigger = loopTrigger_;
  end.result = run_.result.load();
  std::wstring phaseText(kMaxStatusLength + 1, L'\0');
  const int length =
      ::GetWindowTextW(statusCtrl.GetSafeHwnd(), phaseText.data(), kMaxStatusLength + 1);
  phaseText.resize(static_cast<std::size_t>(length > 0 ? length : 0));
  end.phaseText = Narrow(phaseText);
  // The worker waits in its end call: what it noted, and the file of the phase that failed,
  // are there to read.
  end.unconfirmed = run_.unconfirmedLastPages;
  {
    const flashlink::MutexLock lock(lastErrorMutex_);
    end.errors = libraryErrors_;
  }
  end.phaseFile = run_.phaseFile;
  Show(EndScreen(end));
}

void CBurnboxDlg::ShowRefusal() {
  Show(RefusedScreen(check_.reason));
}

void CBurnboxDlg::Show(const Screen& screen) {
  if (screen.mayClose) {
    endHandled_ = *screen.mayClose;
  }
  if (screen.statusColour) {
    statusCtrl.textColour = ColourOf(*screen.statusColour);
    RedrawStatus();
  }
  if (screen.closeBox) {
    EnableClose(*screen.closeBox);
  }
  if (screen.status) {
    SetStatusTextNow(*screen.status);
  }
  if (screen.counts) {
    SetCounts(*screen.counts);
  }
  if (screen.detail) {
    ShowDetail(*screen.detail, ColourOf(screen.detailColour));
  }
  Say(screen.said);
  if (screen.closesItself != SelfClose::kNo) {
    const DWORD delay = screen.closesItself == SelfClose::kAfterDelay ? kCloseDelayMs : 0;
    Trace("the update succeeded: the program ends in " + std::to_string(delay) + " ms");
    ::Sleep(delay);
    ::PostQuitMessage(0);
  }
}

void CBurnboxDlg::Say(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::fprintf(stderr, "burnbox: %s\n", line.c_str());
  }
  std::fflush(stderr);
}

void CBurnboxDlg::ShowDetail(const std::vector<std::string>& lines, COLORREF colour) {
  if (lines.empty() && detailCtrl_ == nullptr) {
    return;
  }
  if (detailCtrl_ == nullptr) {
    detailCtrl_ = MakeStatic(IDC_DETAIL);
  }
  detailColour_ = colour;
  ::SetWindowTextW(detailCtrl_, JoinLines(lines).c_str());
  LayOutBeneathStatus();
}

HWND CBurnboxDlg::MakeStatic(int id) {
  const HWND window = GetSafeHwnd();
  const HWND control = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_LEFT, 0, 0, 0, 0, window,
                                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                         ::GetModuleHandleW(nullptr), nullptr);
  const auto font = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
  if (control != nullptr && font != nullptr) {
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  return control;
}

int CBurnboxDlg::TextHeight(HWND control, HFONT font, const std::wstring& text, int width) {
  RECT measured = {0, 0, width, 0};
  const HDC dc = ::GetDC(control);
  if (dc == nullptr) {
    return 0;
  }
  const HGDIOBJ previous = font != nullptr ? ::SelectObject(dc, font) : nullptr;
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measured,
              DT_CALCRECT | DT_WORDBREAK | DT_LEFT);
  if (previous != nullptr) {
    ::SelectObject(dc, previous);
  }
  ::ReleaseDC(control, dc);
  return measured.bottom - measured.top;
}

void CBurnboxDlg::FitCaption() {
  const HWND window = GetSafeHwnd();
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    return;
  }
  const int length = ::GetWindowTextLengthW(window);
  std::wstring caption(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
  caption.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, caption.data(), static_cast<int>(caption.size()))));
  const HFONT font = ::CreateFontIndirectW(&metrics.lfCaptionFont);
  const HDC dc = ::GetWindowDC(window);
  if (font == nullptr || dc == nullptr) {
    if (font != nullptr) {
      ::DeleteObject(font);
    }
    return;
  }
  const HGDIOBJ previous = ::SelectObject(dc, font);
  RECT measured = {0, 0, 0, 0};
  ::DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &measured,
              DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(dc, previous);
  ::ReleaseDC(window, dc);
  ::DeleteObject(font);
  // The caption's text after the icon, before the close box, inside the frame, with a
  // character's room each side.
  const int frame = ::GetSystemMetrics(SM_CXFIXEDFRAME) + ::GetSystemMetrics(SM_CXBORDER);
  const int needed = measured.right + ::GetSystemMetrics(SM_CXSMICON) +
                     ::GetSystemMetrics(SM_CXSIZE) + 2 * frame + 4 * metrics.iCaptionHeight / 3;
  RECT bounds{};
  ::GetWindowRect(window, &bounds);
  if (bounds.right - bounds.left >= needed) {
    return;
  }
  ::SetWindowPos(window, nullptr, 0, 0, needed, bounds.bottom - bounds.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CBurnboxDlg::FitLabel(HWND window, HWND control) {
  wchar_t name[16] = {};
  ::GetClassNameW(control, name, 16);
  const int length = ::GetWindowTextLengthW(control);
  if (::lstrcmpiW(name, L"Static") != 0 || length <= 0) {
    return;
  }
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  const auto font = reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
  RECT measured = {0, 0, 0, 0};
  const HDC dc = ::GetDC(control);
  if (dc == nullptr) {
    return;
  }
  const HGDIOBJ previous = font != nullptr ? ::SelectObject(dc, font) : nullptr;
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measured,
              DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | DT_LEFT);
  if (previous != nullptr) {
    ::SelectObject(dc, previous);
  }
  ::ReleaseDC(control, dc);
  RECT bounds{};
  ::GetWindowRect(control, &bounds);
  ::MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&bounds), 2);
  const int width = std::max<int>(bounds.right - bounds.left, measured.right);
  const int height = std::max<int>(bounds.bottom - bounds.top, measured.bottom);
  if (width == bounds.right - bounds.left && height == bounds.bottom - bounds.top) {
    return;
  }
  // A label ends where its value starts: it grows to the left, never past the margin.
  RECT margin = {7, 0, 0, 0};
  ::MapDialogRect(window, &margin);
  const int left = std::max<int>(margin.left, bounds.right - width);
  ::SetWindowPos(control, nullptr, left, bounds.top, bounds.right - left, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

int CBurnboxDlg::StatusHeight() {
  const HWND status = statusCtrl.GetSafeHwnd();
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(status)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(status, text.data(), static_cast<int>(text.size()))));
  const int width = statusPlace_.right - statusPlace_.left;
  const int templateHeight = statusPlace_.bottom - statusPlace_.top;
  if (text.empty()) {
    return templateHeight;
  }
  // As the control draws it: its own drawing font, wrapped at its width.
  return std::max(templateHeight, TextHeight(status, statusCtrl.DrawingFont(), text, width));
}

void CBurnboxDlg::LayOutBeneathStatus() {
  const HWND window = GetSafeHwnd();
  const HWND status = statusCtrl.GetSafeHwnd();
  RECT place = kDetailPlace;
  ::MapDialogRect(window, &place);
  RECT gap = {0, 0, 0, kDetailGap};
  ::MapDialogRect(window, &gap);
  RECT frame{};
  ::GetWindowRect(window, &frame);
  if (templateHeight_ == 0) {
    templateHeight_ = frame.bottom - frame.top;
    ::GetWindowRect(status, &statusPlace_);
    ::MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&statusPlace_), 2);
    for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
      if (child == status || child == detailCtrl_ || child == countsCtrl_) {
        continue;
      }
      FitLabel(window, child);
      RECT bounds{};
      ::GetWindowRect(child, &bounds);
      ::MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&bounds), 2);
      if (bounds.top >= place.top) {
        lowerControls_.emplace_back(child, POINT{bounds.left, bounds.top});
      }
    }
  }
  // The status line as high as all of its lines, then the counts and the lines, each as
  // high as its text takes in its own font at this display's resolution; everything from
  // the progress bar down moves by what they take. The width stays.
  statusHeight_ = StatusHeight();
  ::SetWindowPos(status, nullptr, statusPlace_.left, statusPlace_.top,
                 statusPlace_.right - statusPlace_.left, statusHeight_,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  const int width = place.right - place.left;
  int top = place.top + (statusPlace_.top + statusHeight_) - statusPlace_.bottom;
  for (const HWND control : {countsCtrl_, detailCtrl_}) {
    if (control == nullptr) {
      continue;
    }
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    if (text.empty()) {
      ::ShowWindow(control, SW_HIDE);
      continue;
    }
    const auto font = reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
    const int height = TextHeight(control, font, text, width);
    ::SetWindowPos(control, nullptr, place.left, top, width, height,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    top += height + gap.bottom;
  }
  const int grow = top - place.top;
  for (const auto& [child, origin] : lowerControls_) {
    ::SetWindowPos(child, nullptr, origin.x, origin.y + grow, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ::SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, templateHeight_ + grow,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::InvalidateRect(window, nullptr, TRUE);
}

void CBurnboxDlg::EnableClose(bool enable) {
  const HMENU menu = ::GetSystemMenu(GetSafeHwnd(), FALSE);
  if (menu == nullptr) {
    return;
  }
  // Grey and disabled together (3), or enabled (0).
  const UINT flags = enable ? MF_ENABLED : MF_GRAYED | MF_DISABLED;
  ::EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | flags);
  const UINT state = ::GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND);
  const bool greyed = (state & (MF_GRAYED | MF_DISABLED)) == (MF_GRAYED | MF_DISABLED);
  Trace(std::string("Close item ") + (enable ? "enabled" : "greyed") +
        " (grey and disabled: " + (greyed ? "yes" : "no") + ")");
}

void CBurnboxDlg::OnOK() {
  switch (OnEnter(loopTrigger_, endHandled_)) {
    case EnterKey::kIgnoredWhileRunning:
      Trace("OK ignored: the update runs");
      return;
    case EnterKey::kNextUnit:
      if (loop_) {
        Trace("OK: the next board");
        loop_->Press();
      }
      return;
    case EnterKey::kEndsScan:
      Type(L"\r");
      return;
    case EnterKey::kIgnoredInLoop:
      Trace("OK ignored: the loop waits for a board");
      return;
    case EnterKey::kClose:
      break;
  }
  EndDialog(IDOK);
}

bool CBurnboxDlg::PreTranslateMessage(MSG* msg) {
  const HWND window = GetSafeHwnd();
  if (!TakesTypedText(loopTrigger_) || window == nullptr ||
      (msg->hwnd != window && ::IsChild(window, msg->hwnd) == 0)) {
    return false;
  }
  switch (msg->message) {
    case WM_KEYDOWN:
      switch (msg->wParam) {
        case VK_ESCAPE:
          return false;  // the dialog's Cancel, as ever
        case VK_RETURN:
          Type(L"\r");
          return true;
        case VK_TAB:
          Type(L"\t");
          return true;
        default:
          // Its character comes as a WM_CHAR; the key itself is the scan's, not the dialog's.
          ::TranslateMessage(msg);
          return true;
      }
    case WM_CHAR:
      Type(std::wstring(1, static_cast<wchar_t>(msg->wParam)));
      return true;
    default:
      return false;
  }
}

void CBurnboxDlg::Type(const std::wstring& typed) {
  std::wstring text;
  for (const wchar_t unit : typed) {
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      highSurrogate_ = unit;  // the second half follows in its own WM_CHAR
      continue;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF && highSurrogate_ != 0) {
      text += highSurrogate_;
    }
    highSurrogate_ = 0;
    text += unit;
  }
  if (!text.empty() && loop_) {
    loop_->Typed(Narrow(text));
  }
}

void CBurnboxDlg::OnCancel() {
  if (!endHandled_) {
    Trace("Cancel ignored: the update runs");
    return;
  }
  if (loop_) {
    loop_->Stop();  // it waits for a unit: it ends there
  }
  EndDialog(IDCANCEL);
}

void CBurnboxDlg::SetStatusTextNow(const std::string& text) {
  Trace("status text \"" + text + "\"");
  ::SetWindowTextW(statusCtrl.GetSafeHwnd(), Widen(text).c_str());
  // A status of more lines (or fewer) than the last moves what is beneath it.
  if (templateHeight_ == 0 || StatusHeight() != statusHeight_) {
    LayOutBeneathStatus();
  }
  ::InvalidateRect(statusCtrl.GetSafeHwnd(), nullptr, TRUE);
  ::UpdateWindow(statusCtrl.GetSafeHwnd());
}

void CBurnboxDlg::RedrawStatus() {
  ::RedrawWindow(statusCtrl.GetSafeHwnd(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  Trace("status colour " + ColourText(statusCtrl.textColour));
}

int CBurnboxDlg::ExitStatus() const {
  return ScreenExitStatus(check_.exitStatus, loopTrigger_, loopStatus_, run_.result.load());
}

void CBurnboxDlg::OnWindowThread(const std::function<void()>& call) {
  const HWND window = GetSafeHwnd();
  if (window == nullptr) {
    return;
  }
  if (::GetWindowThreadProcessId(window, nullptr) == ::GetCurrentThreadId()) {
    call();
    return;
  }
  ::SendMessageW(window, kWorkerCallMessage, 0, reinterpret_cast<LPARAM>(&call));
}

}  // namespace burnbox::win32
