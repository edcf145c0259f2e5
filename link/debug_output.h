// Diagnostic lines of the library. Debug lines go to standard error only when the
// environment variable FLASHLINK_DEBUG is set; standard-output lines always go out.
#pragma once

#include "base/printf_format.h"

namespace flashlink {

FL_PRINTF_FORMAT(1, 2) void DebugLine(const char* format, ...);

bool DebugOutputEnabled();

}  // namespace flashlink
