// Whether the programs run on the simulator: the library takes the simulated devices of the
// scenario that this environment variable names, in place of the system's devices.
#pragma once

#include <cstdlib>
#include <string>

namespace burnbox {

inline constexpr char kSimulateVariable[] = "FLASHLINK_SIMULATE";

// The scenario that the library runs on, or empty on the system's devices.
inline std::string ActiveScenario() {
  const char* scenario = std::getenv(kSimulateVariable);
  return scenario != nullptr ? scenario : "";
}

}  // namespace burnbox
