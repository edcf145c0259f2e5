#include "app/update_worker.h"

#include <atomic>
#include <cstdio>

namespace burnbox {
namespace {

// The only process-wide value of the program: the library's message callback is a plain
// function and finds the running job through it.
std::atomic<UpdateJob*> g_messageJob{nullptr};

}  // namespace

const char* ResultName(ResultCode result) {
  return result == kResultInterrupted ? "INTERRUPTED" : FlashlinkResultName(result);
}

void OnLibraryMessage(char* text, int kind) {
  UpdateJob* job = g_messageJob.load();
  if (job == nullptr) {
    return;
  }
  UpdateView* view = job->view;
  if (view != nullptr) {
    view->LibraryMessage(text, kind);
  }
  // Only progress steps move the display; the other texts are for logs.
  if (kind != kMessageProgress) {
    return;
  }
  const std::int32_t steps = job->run->progressSteps.fetch_add(1) + 1;
  if (view != nullptr) {
    view->SetProgressPosition(steps);
  }
}

void RunPhase(CFlashlink& lib, RunState& run) {
  RunPhaseOn(lib, run);
}

std::uint32_t UpdateWorker(UpdateJob* job) {
  return RunUpdateOn<CFlashlink>(*job);
}

namespace detail {

void SetFilePath(CIIapParam& param, const std::string& path) {
  // The settings give at most 511 characters, so the path always fits.
  std::snprintf(param.filePath, sizeof param.filePath, "%s", path.c_str());
}

void SetMessageJob(UpdateJob* job) {
  g_messageJob.store(job);
}

std::string BootCodeWaitText(std::int32_t seconds) {
  char text[64];
  std::snprintf(text, sizeof text, kBootCodeWaitStatus, seconds);
  return text;
}

}  // namespace detail

}  // namespace burnbox
