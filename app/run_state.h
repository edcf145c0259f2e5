// The state of one run of the program, shared by the front end, the update worker and the
// view. Each value has one writer: the front end before the worker starts, then the worker.
// The two that the view's thread reads while the worker runs are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Flashlink.h"

namespace burnbox {

struct RunState {
  // The parameter record handed to the library at every phase: filled by LoadSettings,
  // then written only by the worker (filePath per phase, rekMode before the
  // recalibration) and by SetParams (pid 0x0b in bridge mode).
  CIIapParam iapParam;

  // The outcome of the run so far: 1 when the worker starts, -2 after a failed Connect,
  // otherwise what the last Execute returned. The run succeeded when it is above 0 at the
  // end.
  std::atomic<std::int32_t> result{0};

  // Progress-step messages received so far; never reset during a run.
  std::atomic<std::int32_t> progressSteps{0};

  // Progress steps the whole run is expected to report; set once by CountTotalPages.
  std::int32_t totalPages = 0;

  // The program's folder, once it is the current directory.
  std::string programFolder;
};

}  // namespace burnbox
