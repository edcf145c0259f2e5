// The programs' exit status: 0 for a successful run, otherwise the magnitude of the result
// code (-2 gives 2, -109 gives 109), so that a production script can tell the failures
// apart. Statuses of the programs' own that no result code has, from the BSD list: 64 a
// bad command line, 66 a settings, firmware or scenario file that cannot be read, 70 an
// internal failure, 73 a log or record file that cannot be written, 75 the device (or the
// window) is in use by another program, 78 settings or files that cannot give a
// programmed unit; 130 a run stopped by the operator (Ctrl+C, SIGTERM or SIGHUP); and the
// program's own outcomes beside the library's codes: 131 a last page that a chip did not
// confirm on a station that asks for it, 132 a phase that did not program every page of
// its image.
#pragma once

#include <cstdint>

#include "Flashlink.h"

namespace burnbox {

inline constexpr int kExitUsage = 64;
inline constexpr int kExitNoInput = 66;
inline constexpr int kExitSoftware = 70;
inline constexpr int kExitCannotCreate = 73;
inline constexpr int kExitTemporaryFailure = 75;
inline constexpr int kExitConfig = 78;
inline constexpr int kExitInterrupted = 130;

// A failure never reads as success: a result of 0 gives 1, and magnitudes beyond what an
// exit status holds give 255. A busy device gives 75, not 3: try again once the other
// program has let go of it.
constexpr int ExitStatusFor(std::int32_t result) {
  if (result > 0) {
    return 0;
  }
  if (result == kResultDeviceBusy) {
    return kExitTemporaryFailure;
  }
  const std::int64_t magnitude = -std::int64_t{result};
  if (magnitude == 0) {
    return 1;
  }
  return magnitude > 255 ? 255 : static_cast<int>(magnitude);
}

}  // namespace burnbox
