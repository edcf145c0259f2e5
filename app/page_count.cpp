#include "app/page_count.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "app/run_state.h"

namespace burnbox {

std::int32_t CountFilePages(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return -1;
  }
  if (!std::ifstream(path, std::ios::binary).is_open()) {
    return -1;
  }
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size % kFilePageSize != 0) {
    return -1;
  }
  const std::uintmax_t pages = size / kFilePageSize;
  if (pages > static_cast<std::uintmax_t>(std::numeric_limits<std::int32_t>::max())) {
    return -1;
  }
  return static_cast<std::int32_t>(pages);
}

std::int32_t CountWholePages(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return -1;
  }
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) {
    return -1;
  }
  return static_cast<std::int32_t>(std::min<std::uintmax_t>(
      size / kFilePageSize, static_cast<std::uintmax_t>(std::numeric_limits<std::int32_t>::max())));
}

std::int32_t CountChips(const CIIapParam& param) {
  std::int32_t chips = 0;
  for (const int address : {param.masterAddr, param.slave1Addr, param.slave2Addr}) {
    chips += FlashlinkChipPresent(address) ? 1 : 0;
  }
  return chips;
}

std::int64_t PhaseSteps(std::int32_t pages, const CIIapParam& param) {
  if (param.interfaceType < 1 || param.interfaceType > 6 || pages <= 0) {
    return 0;
  }
  std::int64_t steps = std::int64_t{pages} * CountChips(param);
  // The I2C sequence's first-page pass: the master's page 0 before every chip's pages.
  if (param.interfaceType == 2 && FlashlinkChipPresent(param.masterAddr)) {
    ++steps;
  }
  return steps;
}

bool CountTotalPages(const PhaseSettings& phases, RunState& run) {
  const CIIapParam& param = run.iapParam;
  run.totalPages = 0;
  std::int64_t total = 0;
  const auto add = [&](const std::string& path) {
    const std::int32_t pages = CountWholePages(path);
    // Covers both -1 for a file that cannot be opened and 0 for one without a whole page.
    if (pages <= 0) {
      return false;
    }
    // Limited after each phase, so the cast below cannot overflow.
    total = std::min<std::int64_t>(total + PhaseSteps(pages, param),
                                   std::numeric_limits<std::int32_t>::max());
    run.totalPages = static_cast<std::int32_t>(total);
    return true;
  };
  if (phases.doBootCode && !add(phases.bootCodePath)) {
    return false;
  }
  if (phases.doFirmware && !add(phases.firmwarePath)) {
    return false;
  }
  return true;
}

}  // namespace burnbox
