// CBurnboxDlg: the program's one window (template 102). It reads the settings, checks them
// and the files they name before any device is touched, counts the pages, and half a
// second after it opened starts the update worker and a one-second clock; it shows the
// phase, the progress, the elapsed and the remaining time. At the end it closes the
// program one second later on success, or turns the status line red with the failed phase
// and its result, shows the library's last error and the next step beneath it, and waits
// for the user to close it. A success with a chip's last page unconfirmed by its check
// answer does not close: its warning shows in amber until the user closes it. A run that
// the check refuses never starts: the status line turns red at once, with the reason
// beneath it. Nothing the user does ends the window while the update runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/check/preflight.h"
#include "app/run/failure_advice.h"
#include "app/run/run_state.h"
#include "app/run/update_view.h"
#include "app/run/update_worker.h"
#include "app/screen/screen.h"
#include "app/screen/window_loop.h"
#include "app/screen/window_program.h"
#include "app/settings/settings.h"
#include "app/win32/resource.h"
#include "app/win32/win_app.h"
#include "app/win32/x_color_static.h"
#include "base/annotated_mutex.h"

namespace burnbox::win32 {

// The message the worker sends at the end of the update.
inline constexpr UINT kEndMessage = WM_USER + 1;
// A call of the worker that must run on the window's thread (lParam: the call); sent, so
// the worker waits until it ran.
inline constexpr UINT kWorkerCallMessage = WM_APP + 1;

// In the production loop (--loop, --loop=key, --loop=scan, or [Station] Loop=1) the window
// does not close on success: each unit's run shows as a single run does; then the status line
// turns green for a pass or red for a failure, the counts beneath it, and back to waiting when
// the unit has gone (with the key trigger, Enter starts the next unit; with the scan trigger,
// the unit's label typed into the window by a scanner, ended by Enter or Tab). Between units
// the window may be closed; never while a unit runs.
class CBurnboxDlg : public CDialog, public UpdateView, public WindowLoopView {
 public:
  // `run` is the program's run state: the window fills it from the settings, the worker
  // writes it, the window shows it. `asked`: the window's own arguments, the loop the command
  // line asks for (kNone: as the settings say), the loop's production record (absolute;
  // empty: none), the station file (empty: the system's) and the operator; `device`: the
  // device selector in force (empty: any).
  explicit CBurnboxDlg(RunState& run, WindowArguments asked = {}, std::string device = {});
  // Waits for a worker that still runs, answering its calls meanwhile: the program ends
  // only after the worker has let its library object go.
  ~CBurnboxDlg() override;

  // The worker's calls; each runs on the window's thread and returns once handled there.
  void SetStatusText(const std::string& text) override;
  void SetProgressPosition(std::int32_t position) override;
  void StopClock() override;
  void EndUpdate() override;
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

  // The program's exit status once the window has ended: 0 after a successful update, the
  // result code's magnitude after a failed one, the refusal's status when the run never
  // started; in the loop 0, or the status of a loop that could not go on.
  int ExitStatus() const;

 protected:
  void DoDataExchange() override;
  INT_PTR WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  BOOL OnInitDialog() override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;
  // Enter, Esc, the Close item and the close button: nothing before the end of the update.
  void OnOK() override;
  void OnCancel() override;
  // The scanning loop: the keys typed into the window, taken before the dialog manager would
  // make Tab move the focus and Enter press OK.
  bool PreTranslateMessage(MSG* msg) override;

 private:
  void OnSysCommand(WPARAM command);
  bool OnPaint();
  void OnTimer(UINT_PTR id);
  void StartUpdate();
  void UpdateClock();
  void FinishUpdate();
  void ShowRefusal();
  // Turns the screen of a state into the window's controls.
  void Show(const Screen& screen);
  // Lines on standard error, each after "burnbox: ".
  void Say(const std::vector<std::string>& lines);
  // Shows `lines` beneath the status line (beneath the counts in the loop) in `colour`;
  // none hides them. The controls below move and the window grows or shrinks by what they
  // take.
  void ShowDetail(const std::vector<std::string>& lines, COLORREF colour);
  // Makes the status line as high as its lines, places the counts and the lines beneath
  // it, and everything below them.
  void LayOutBeneathStatus();
  // A static control beneath the status line, in the dialog's font.
  HWND MakeStatic(int id);
  // The height `text` takes in `font` on `control`'s display at `width`, wrapped as a
  // static wraps it.
  static int TextHeight(HWND control, HFONT font, const std::wstring& text, int width);
  // Widens the window until its caption's text fits beside the icon and the close box in
  // the system's caption font.
  void FitCaption();
  // Makes a static text of the template as wide and high as its text takes on one line in
  // its font at this display's resolution; a wider one grows to the left.
  static void FitLabel(HWND window, HWND control);
  // The status line's height for its text: all of its lines in its drawing font, never
  // less than the template's.
  int StatusHeight();
  void SetCounts(const std::string& line);
  void StartLoop();
  // The scanning loop: what was typed into the window goes to the loop, as UTF-8.
  void Type(const std::wstring& typed);
  void EnableClose(bool enable);
  void SetStatusTextNow(const std::string& text);
  void RedrawStatus();
  // Runs `call` on the window's thread and returns once it ran there.
  void OnWindowThread(const std::function<void()>& call);

 public:
  // The members of the window, in the order the program has always had them.
  HICON hIcon;
  std::int32_t rekDelayMs = 0;
  std::int32_t bootCodeWaitSeconds = 0;
  bool doBootCode = false;
  bool doFirmware = false;
  bool doRek = false;
  std::string bootCodePath;
  std::string firmwarePath;
  CXColorStatic statusCtrl;
  HWND progressCtrl = nullptr;

 private:
  RunState& run_;
  PreflightResult check_;
  std::int64_t startTime_ = 0;  // calendar seconds when the update started
  bool endHandled_ = false;
  HWND detailCtrl_ = nullptr;
  HWND countsCtrl_ = nullptr;
  // The controls below the lines beneath the status line, at their places in the template,
  // and the window's height there.
  std::vector<std::pair<HWND, POINT>> lowerControls_;
  int templateHeight_ = 0;
  // The status line's place in the template, and its height now.
  RECT statusPlace_{};
  int statusHeight_ = 0;
  COLORREF detailColour_ = 0;
  HFONT detailFont_ = nullptr;
  UpdateJob job_;
  std::thread worker_;
  WindowArguments asked_;
  std::string device_;
  // The first half of a character beyond the 16-bit range, typed as two WM_CHARs.
  wchar_t highSurrogate_ = 0;
  LoopTrigger loopTrigger_ = LoopTrigger::kNone;
  PreparedRun prepared_;  // the settings and the check that the loop starts from
  std::unique_ptr<WindowLoop> loop_;
  int loopStatus_ = 0;  // the exit status of a loop that could not go on

  flashlink::Mutex lastErrorMutex_;
  LibraryErrors libraryErrors_ FL_GUARDED_BY(lastErrorMutex_);
};

}  // namespace burnbox::win32
