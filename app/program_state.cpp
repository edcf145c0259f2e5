/*
 * Holds the values a run shares across the process; the reset stores them one by one, so no worker
 * may run meanwhile.
 */
#include "app/program_state.h"

namespace burnbox {

CIIapParam g_iapParam;
std::atomic<std::int32_t> g_result{0};
std::atomic<std::int32_t> g_progressSteps{0};
std::int32_t g_totalPages = 0;
UpdateView* g_mainDlg = nullptr;
std::string g_programFolder;

void ResetProgramState() {
  g_iapParam = CIIapParam{};
  g_result = 0;
  g_progressSteps = 0;
  g_totalPages = 0;
  g_mainDlg = nullptr;
  g_programFolder.clear();
}

}  // namespace burnbox
