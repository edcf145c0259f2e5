// How many progress steps a run will report: the library sends one per page written per
// chip, so the total is the pages of each file to program times the chips present.
#pragma once

#include <cstdint>
#include <string>

#include "app/settings.h"
#include "library/Flashlink.h"

namespace burnbox {

// Firmware and boot-code files are plain sequences of 132-byte pages.
inline constexpr std::int64_t kFilePageSize = 132;

// The pages of a file, or -1 when it cannot be opened or its size is not a whole number of
// pages (or more pages than an int holds). An empty file has 0.
std::int32_t CountFilePages(const std::string& path);

// The chips that the parameter record names: each address above 0 is one.
std::int32_t CountChips(const CIIapParam& param);

// Sets g_totalPages: the pages of the boot-code file (when that phase is on), then those
// of the firmware file (when that one is on), each times the chips. False as soon as a
// file cannot be counted; what was added before stays. The run starts either way: a file
// that the library cannot load fails its phase there.
bool CountTotalPages(const PhaseSettings& phases, const CIIapParam& param);

}  // namespace burnbox
