// burnbox-cli --loop: the production loop. The station is set up once (settings and files
// checked before the first unit); then, unit after unit: wait for the next unit (the selected
// device's arrival, or Enter with --loop=key), run the update as a single run does it, record
// it, show its result and the running counts, and (on arrival) wait until that unit has gone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/console_run.h"
#include "app/station_loop.h"

namespace burnbox::cli {

// The loop's exit status when the system tells no device arrivals (EX_UNAVAILABLE).
inline constexpr int kExitWatchUnavailable = 69;

// The whole loop; returns the exit status: the setup fault's when the station cannot be set
// up; 130 for a second Ctrl+C (as a single run); 69 when arrivals cannot be watched; 73 when
// a unit's record could not be written; otherwise 0 (the units' results are in the record and
// the counts), whether it ended on the operator's Ctrl+C, after --units, after --idle-ms or at
// the end of the console's input (--loop=key).
int RunLoop(const RunOptions& options);

// One unit's line: "unit 3: PASS (serial UNIT-0003, port 1-1.4, node /dev/hidraw3)" or
// "unit 2: FAIL -52 USB_NO_IAP_DEVICE (...)", then "| passed 2, failed 1, yield 66.7%,
// 412 units/h".
std::string UnitLine(const UnitDevice& device, std::int32_t result, const LoopCounts& counts,
                     std::int64_t elapsedMs);

}  // namespace burnbox::cli
