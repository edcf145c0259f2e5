// The program's process-wide values. Each has one writer: the front end before the worker
// starts, then the worker. The two that the view's thread reads while the worker runs are
// atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Flashlink.h"

namespace burnbox {

class UpdateView;

// The parameter record handed to the library at every phase: filled by LoadSettings, then
// written only by the worker (filePath per phase, rekMode before the recalibration) and by
// SetParams (pid 0x0b in bridge mode).
extern CIIapParam g_iapParam;

// The outcome of the run so far: 1 when the worker starts, -2 after a failed Connect,
// otherwise what the last Execute returned. The run succeeded when it is above 0 at the end.
extern std::atomic<std::int32_t> g_result;

// Progress-step messages received so far; never reset during a run.
extern std::atomic<std::int32_t> g_progressSteps;

// Progress steps the whole run is expected to report; set once by CountTotalPages.
extern std::int32_t g_totalPages;

// The one view of the run (the window or the console); the message callback reaches the
// progress display through it. Set before the worker starts, cleared after it ended.
extern UpdateView* g_mainDlg;

// The program's folder, once it is the current directory.
extern std::string g_programFolder;

// Tests: the values as at program start.
void ResetProgramState();

}  // namespace burnbox
