// A run's record, kept between the update worker and the view that shows the run: the
// windows' loop puts it in front of the window for each unit, so that the unit's record line
// holds what the console's record of the same run would (its phases, pages, retries, the
// library's last error, where it stopped and the next step).
#pragma once

#include <cstdint>
#include <string>

#include "app/failure_advice.h"
#include "app/message_text.h"
#include "app/run_record.h"
#include "app/run_state.h"
#include "app/update_view.h"

namespace burnbox {

class RecordView : public UpdateView {
 public:
  // `shown`: the view that every call is handed on to, after the record has taken it in.
  RecordView(UpdateView& shown, const RunState& run, RunRecord& record);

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
  RunRecord& record_;
  LibraryErrors errors_;
};

}  // namespace burnbox
