#include "app/update_worker.h"

#include <cstdio>

namespace burnbox {

const char* ResultName(ResultCode result) {
  return result == kResultInterrupted ? "INTERRUPTED" : FlashlinkResultName(result);
}

void OnLibraryMessage(char* text, int kind) {
  UpdateView* view = g_mainDlg;
  if (view != nullptr) {
    view->LibraryMessage(text, kind);
  }
  // Only progress steps move the display; the other texts are for logs.
  if (kind != kMessageProgress) {
    return;
  }
  const std::int32_t steps = g_progressSteps.fetch_add(1) + 1;
  if (view != nullptr) {
    view->SetProgressPosition(steps);
  }
}

void RunPhase(CFlashlink& lib) {
  RunPhaseOn(lib);
}

std::uint32_t UpdateWorker(UpdateJob* job) {
  return RunUpdateOn<CFlashlink>(*job);
}

namespace detail {

void SetFilePath(const std::string& path) {
  // The settings give at most 511 characters, so the path always fits.
  std::snprintf(g_iapParam.filePath, sizeof g_iapParam.filePath, "%s", path.c_str());
}

std::string BootCodeWaitText(std::int32_t seconds) {
  char text[64];
  std::snprintf(text, sizeof text, kBootCodeWaitStatus, seconds);
  return text;
}

}  // namespace detail

}  // namespace burnbox
