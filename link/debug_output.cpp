/*
 * Formats printf-style lines to standard error behind a switch read from the environment once, so
 * that changing the variable later has no effect.
 */
#include "link/debug_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace flashlink {

bool DebugOutputEnabled() {
  static const bool enabled = std::getenv("FLASHLINK_DEBUG") != nullptr;
  return enabled;
}

void DebugLine(const char* format, ...) {
  if (!DebugOutputEnabled()) {
    return;
  }
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

}  // namespace flashlink
