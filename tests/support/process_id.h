// The test process's id as a text, for names of files and folders that two copies of the suite
// running at once must not share.
#pragma once

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <string>

namespace flashlink::testing {

inline std::string ProcessId() {
#ifdef _WIN32
  return std::to_string(::_getpid());
#else
  return std::to_string(::getpid());
#endif
}

}  // namespace flashlink::testing
