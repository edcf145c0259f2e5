#include "app/win32/trace.h"

#include <cstdio>
#include <cstdlib>

namespace burnbox::win32 {

bool TraceOn() {
  static const bool on = [] {
    const char* value = std::getenv("BURNBOX_TRACE");
    return value != nullptr && *value != '\0';
  }();
  return on;
}

void Trace(const std::string& line) {
  if (TraceOn()) {
    std::fprintf(stderr, "burnbox: trace: %s\n", line.c_str());
    std::fflush(stderr);
  }
}

}  // namespace burnbox::win32
