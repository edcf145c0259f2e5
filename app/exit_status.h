// The programs' exit status: 0 for a successful run, otherwise the magnitude of the result
// code (-2 gives 2, -109 gives 109), so that a production script can tell the failures
// apart. Statuses of the console's own that no result code has: 64 a bad command line,
// 66 a settings or scenario file that cannot be read, 70 an internal failure, 73 a log or
// record file that cannot be written.
#pragma once

#include <cstdint>

namespace burnbox {

inline constexpr int kExitUsage = 64;
inline constexpr int kExitNoInput = 66;
inline constexpr int kExitSoftware = 70;
inline constexpr int kExitCannotCreate = 73;

// A failure never reads as success: a result of 0 gives 1, and magnitudes beyond what an
// exit status holds give 255.
constexpr int ExitStatusFor(std::int32_t result) {
  if (result > 0) {
    return 0;
  }
  const std::int64_t magnitude = -std::int64_t{result};
  if (magnitude == 0) {
    return 1;
  }
  return magnitude > 255 ? 255 : static_cast<int>(magnitude);
}

}  // namespace burnbox
