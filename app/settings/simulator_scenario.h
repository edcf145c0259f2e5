// Whether the programs run on the simulator: the library takes the simulated devices of the
// scenario that this environment variable names, in place of the system's devices.
#pragma once

#include <cstdlib>
#include <string>

#include "base/utf8.h"

namespace burnbox {

inline constexpr char kSimulateVariable[] = "FLASHLINK_SIMULATE";

// The scenario that the library runs on, or empty on the system's devices.
inline std::string ActiveScenario() {
  return flashlink::EnvironmentVariable(kSimulateVariable).value_or("");
}

// Makes the library's first object, which chooses the devices (the system's or the
// simulator's), and returns the error the library said while it did: a simulator scenario
// that cannot be loaded. Empty when there was none. A program calls it before its check, so
// that such a run is refused as a setup error before anything is tried.
std::string ChooseLibraryPlatform();

}  // namespace burnbox
