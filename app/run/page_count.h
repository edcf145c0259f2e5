// How many progress steps a run will report. The library sends one per page written per
// chip, and in the I2C sequence one more for the master's first page, which it writes on
// its own before the chips are programmed; the total counts them all, so a run that
// programmed everything ends exactly at its total.
#pragma once

#include <cstdint>
#include <string>

#include "Flashlink.h"
#include "app/run/run_state.h"
#include "app/settings/settings.h"

namespace burnbox {

// The pages of a file, or -1 when it cannot be opened or its size is not a whole number of
// pages (or more pages than an int holds). An empty file has 0.
std::int32_t CountFilePages(const std::string& path);

// The whole pages of a regular file, which is what the library programs (bytes after the
// last whole page are never sent); -1 when it is missing, not a regular file or cannot be
// opened. The file is opened as the engines open it, and not read.
std::int32_t CountWholePages(const std::string& path);

// The chips that the parameter record names, as the library finds them
// (FlashlinkChipPresent: each address other than 0 is one).
std::int32_t CountChips(const CIIapParam& param);

// The progress steps one programming phase reports for a file of `pages` pages: every
// chip takes every page; where the interface type's row has the master's first-page pass
// (the I2C sequence), the master's first page once more before. An interface type that no
// engine programs reports none.
std::int64_t PhaseSteps(std::int32_t pages, const CIIapParam& param);

// Sets run.totalPages, for run.iapParam: the steps of the boot-code phase (when it is on), then
// those of the firmware phase (when that one is on). False as soon as a file cannot be counted
// (missing, not a regular file, no whole page); what was added before stays. The pre-flight check
// refuses such a run before it starts.
bool CountTotalPages(const PhaseSettings& phases, RunState& run);

}  // namespace burnbox
