// burnbox-cli --loop: the station's production loop on the console: Enter as the key
// (--loop=key), each unit's run as a single run shows it, a line per unit with its result and
// the running counts, and the summary at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/console_run.h"
#include "app/station/production_loop.h"
#include "app/station/unit_watch.h"

namespace burnbox::cli {

// The whole loop; returns the exit status: the setup fault's when the station cannot be set
// up; 130 for a second Ctrl+C (as a single run); 69 when arrivals cannot be watched; 73 when
// a unit's record could not be written (the loop stops before the next unit); otherwise 0 (the
// units' results are in the record and the counts), whether it ended on the operator's Ctrl+C,
// after --units, after --idle-ms or at the end of the console's input (--loop=key).
int RunLoop(const RunOptions& options);

// One unit's line: "unit 3: PASS (serial UNIT-0003, port 1-1.4, node /dev/hidraw3)" or
// "unit 2: FAIL -52 USB_NO_IAP_DEVICE (...)", then "| passed 2, failed 1, yield 66.7%,
// 412 units/h".
std::string UnitLine(const UnitDevice& device, std::int32_t result, const LoopCounts& counts,
                     std::int64_t elapsedMs);

}  // namespace burnbox::cli
