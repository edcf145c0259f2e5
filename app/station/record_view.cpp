/*
 * Takes each call of the update worker, enters what matters in the unit's record and then passes
 * the call on to the shown view. Library errors also gather in `errors_`, from which the end of
 * the run draws its failure detail. Status text, progress and the clock pass straight through.
 */
#include "app/station/record_view.h"

#include <chrono>

#include "app/run/update_worker.h"

namespace burnbox {

namespace {

WallTime Now() {
  return std::chrono::system_clock::now();
}

}  // namespace

RecordView::RecordView(UpdateView& shown, const RunState& run, UnitRecord& record)
    : shown_(shown), run_(run), record_(record) {}

void RecordView::SetStatusText(const std::string& text) {
  shown_.SetStatusText(text);
}

void RecordView::SetProgressPosition(std::int32_t position) {
  shown_.SetProgressPosition(position);
}

void RecordView::StopClock() {
  shown_.StopClock();
}

// The shown view ends last, when the record already holds the result.
void RecordView::EndUpdate() {
  // The worker has set the result, the pages and the failed phase's file before its end call,
  // and waits in it.
  const ResultCode result = run_.result.load();
  record_.Change([&](RunRecord& record) {
    record.Finish(Now(), result, run_.progressSteps.load());
    record.UnconfirmedLastPages(run_.unconfirmedLastPages);
    if (result == kResultInterrupted) {
      record.Interrupted(false);  // between phases: nothing is half-programmed
    }
    // Zero counts as a failure here, as it does for "success" in RunRecord::ToJson.
    if (result <= 0) {
      record.FailureDetail(errors_.last, WhereItStopped(errors_),
                           NextStep(result, errors_, run_.phaseFile));
    }
  });
  shown_.EndUpdate();
}

void RecordView::LibraryMessage(const char* text, int kind) {
  record_.Change([&](RunRecord& record) { record.Message(text, kind); });
  errors_.Note(text, kind);
  shown_.LibraryMessage(text, kind);
}

void RecordView::LibraryFailure(const FlashlinkFailure& failure) {
  errors_.Take(failure);
  shown_.LibraryFailure(failure);
}

void RecordView::PhaseStarted(Phase phase) {
  // The step counter runs across the whole run; a phase's pages are the difference between its
  // readings at start and end.
  const std::int32_t steps = run_.progressSteps.load();
  record_.Change([&](RunRecord& record) { record.PhaseStarted(phase, Now(), steps); });
  shown_.PhaseStarted(phase);
}

void RecordView::PhaseEnded(Phase phase, ResultCode result) {
  const std::int32_t steps = run_.progressSteps.load();
  record_.Change([&](RunRecord& record) { record.PhaseEnded(phase, result, Now(), steps); });
  shown_.PhaseEnded(phase, result);
}

}  // namespace burnbox
