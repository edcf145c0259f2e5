#include "app/run/page_count.h"

#include <algorithm>
#include <limits>

#include "app/run/run_state.h"
#include "firmware/firmware_image.h"
#include "firmware/interface_types.h"

namespace burnbox {

namespace {

// The size of a regular file that opens, as the engines open it; none otherwise.
std::optional<std::uint64_t> OpenedSize(const std::string& path) {
  const flashlink::FileRead file = flashlink::LookAtRegularFile(path.c_str());
  if (file.state != flashlink::FileRead::State::kRead) {
    return std::nullopt;
  }
  return file.size;
}

std::int32_t AtMostInt32(std::uint64_t value) {
  return static_cast<std::int32_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::int32_t CountFilePages(const std::string& path) {
  const std::optional<std::uint64_t> size = OpenedSize(path);
  if (!size || *size % kFlashlinkPageSize != 0) {
    return -1;
  }
  const std::uint64_t pages = flashlink::WholePages(*size);
  if (pages > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return -1;
  }
  return static_cast<std::int32_t>(pages);
}

std::int32_t CountWholePages(const std::string& path) {
  const std::optional<std::uint64_t> size = OpenedSize(path);
  return size ? AtMostInt32(flashlink::WholePages(*size)) : -1;
}

std::int32_t CountChips(const CIIapParam& param) {
  std::int32_t chips = 0;
  for (const int address : {param.masterAddr, param.slave1Addr, param.slave2Addr}) {
    chips += FlashlinkChipPresent(address) ? 1 : 0;
  }
  return chips;
}

std::int64_t PhaseSteps(std::int32_t pages, const CIIapParam& param) {
  const flashlink::InterfaceType* type = flashlink::FindInterfaceType(param.interfaceType);
  if (type == nullptr || pages <= 0) {
    return 0;
  }
  std::int64_t steps = std::int64_t{pages} * CountChips(param);
  // The master's page 0 on its own before every chip's pages.
  if (type->masterFirstPagePass && FlashlinkChipPresent(param.masterAddr)) {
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
    if (pages <= 0) {
      return false;
    }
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
