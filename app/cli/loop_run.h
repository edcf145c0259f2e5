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

namespace burnbox::cli {

// The loop's exit status when the system tells no device arrivals (EX_UNAVAILABLE).
inline constexpr int kExitWatchUnavailable = 69;

// The whole loop; returns the exit status: the setup fault's when the station cannot be set
// up; 130 for a second Ctrl+C (as a single run); 69 when arrivals cannot be watched; 73 when
// a unit's record could not be written; otherwise 0 (the units' results are in the record and
// the counts), whether it ended on the operator's Ctrl+C, after --units, after --idle-ms or at
// the end of the console's input (--loop=key).
int RunLoop(const RunOptions& options);

// The running counts of a loop.
struct LoopCounts {
  int passed = 0;
  int failed = 0;
  int Units() const { return passed + failed; }
  // Passed units in percent of all, 0 before the first.
  double YieldPercent() const;
  // Units per hour over `elapsedMs`; 0 when no time has passed.
  double UnitsPerHour(std::int64_t elapsedMs) const;
};

// One unit's line: "unit 3: PASS (serial UNIT-0003, port 1-1.4, node /dev/hidraw3)" or
// "unit 2: FAIL -52 USB_NO_IAP_DEVICE (...)", then "| passed 2, failed 1, yield 66.7%,
// 412 units/h".
std::string UnitLine(const UnitDevice& device, std::int32_t result, const LoopCounts& counts,
                     std::int64_t elapsedMs);

// Which unit an interface belongs to: its serial number and USB port, which a touch device
// keeps through its switch to the IAP mode; its node when it has neither.
std::string UnitKey(const std::string& node, const std::string& serial, const std::string& port);

}  // namespace burnbox::cli
