// What the update worker shows, and where: the window or the console implements it.
#pragma once

#include <cstdint>
#include <string>

#include "Flashlink.h"

namespace burnbox {

enum class Phase { kBootCode, kFirmware, kRecalibration };

// "boot_code", "firmware", "rek": the phase's name in logs and machine-readable output.
const char* PhaseName(Phase phase);

class UpdateView {
 public:
  virtual ~UpdateView() = default;

  // The four calls of the worker into the view. Each runs on the view's own thread and
  // returns once the view has handled it, so the worker never runs ahead of what the user
  // sees.

  // The status line: the phase that runs (and, on failure, the phase that failed).
  virtual void SetStatusText(const std::string& text) = 0;
  // The progress bar's position: progress steps reported so far.
  virtual void SetProgressPosition(std::int32_t position) = 0;
  // Stops the one-second clock (elapsed and remaining time); the texts keep their values.
  virtual void StopClock() = 0;
  // The end of the run; the view reads the run state's result while it handles this.
  virtual void EndUpdate() = 0;

  // Notes for logs and records, called on the worker's thread; they show nothing by
  // themselves. A view that wants them on its own thread copies what it needs.

  // Every library message; `text` is valid only during the call.
  virtual void LibraryMessage(const char* /*text*/, int /*kind*/) {}
  // What the library's last call of a phase came to (its Execute's, or its Connect's when
  // that failed), after the phase's messages and before PhaseEnded.
  virtual void LibraryFailure(const FlashlinkFailure& /*failure*/) {}
  virtual void PhaseStarted(Phase /*phase*/) {}
  virtual void PhaseEnded(Phase /*phase*/, ResultCode /*result*/) {}
};

}  // namespace burnbox
