// The state of one run of the program, shared by the front end, the update worker and the
// view. Each value has one writer: the front end before the worker starts, then the worker.
// The two that the view's thread reads while the worker runs are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Flashlink.h"
#include "app/run/update_view.h"

namespace burnbox {

// A chip whose last page was programmed but not confirmed by the chip's check answer: the
// library passes it, the station may not.
struct UnconfirmedLastPage {
  Phase phase = Phase::kFirmware;
  std::string chip;    // "master", "slave 1", "slave 2"
  std::string answer;  // the two answer bytes ("EC 00"), or "timeout"
  bool operator==(const UnconfirmedLastPage&) const = default;
};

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

  // The chips whose last page went unconfirmed, in the order the library said so; written
  // by the worker (in the library's message callback), read by the views once the run has
  // ended (while the worker waits in its end call).
  std::vector<UnconfirmedLastPage> unconfirmedLastPages;

  // Progress steps the whole run is expected to report; set before the run (the station's
  // count of the checked files' pages).
  std::int32_t totalPages = 0;

  // The station's file of the programming phase that started last: the library opens a
  // private copy of it, and what the run says names this one. Written by the worker before
  // the phase; read by the view while the worker waits on it or after the worker ended.
  std::string phaseFile;

  // The program's folder, once it is the current directory.
  std::string programFolder;
};

}  // namespace burnbox
