// A run's record, kept between the update worker and the view that shows the run: every
// front end's unit goes through it, so that the unit's record line holds the same for all of
// them (its phases, pages, retries, the library's last error, where it stopped and the next
// step).
#pragma once

#include <cstdint>
#include <string>

#include "app/run/failure_advice.h"
#include "app/run/message_text.h"
#include "app/run/run_state.h"
#include "app/run/update_view.h"
#include "app/station/unit_run.h"

namespace burnbox {

class RecordView : public UpdateView {
 public:
  // `shown`: the view that every call is handed on to, after the record has taken it in.
  RecordView(UpdateView& shown, const RunState& run, UnitRecord& record);

  void SetStatusText(const std::string& text) override;
  void SetProgressPosition(std::int32_t position) override;
  void StopClock() override;
  // Records the run's end (result, pages, the failure's detail), then the shown view's end.
  void EndUpdate() override;
  void LibraryMessage(const char* text, int kind) override;
  void LibraryFailure(const FlashlinkFailure& failure) override;
  void PhaseStarted(Phase phase) override;
  void PhaseEnded(Phase phase, ResultCode result) override;

 private:
  UpdateView& shown_;
  const RunState& run_;
  UnitRecord& record_;
  LibraryErrors errors_;  // on the worker's thread
};

}  // namespace burnbox
