// What happens when libflashlink.so is loaded and unloaded: the link and its queue are made
// ready and the platform is left to be chosen at first use; at unload the link is shut down.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "link/hid_link.h"
#include "link/link_environment.h"
#include "sim/scenario.h"

namespace flashlink {
namespace {

// The simulation named by FLASHLINK_SIMULATE; it writes its transcript and flash dumps
// when the library is unloaded.
std::unique_ptr<sim::Simulation>& LoadedScenario() {
  static std::unique_ptr<sim::Simulation> simulation;
  return simulation;
}

// Runs at the library's first use (not at load), so that a program can still set
// FLASHLINK_SIMULATE before it: a DLL is loaded before the program's main runs.
LinkEnvironment ChooseEnvironment() {
  const char* scenario = std::getenv("FLASHLINK_SIMULATE");
  if (scenario == nullptr || *scenario == '\0') {
    return {};  // the system's HID backend and the steady clock
  }
  auto clock = std::make_shared<SteadyClock>();
  sim::LoadedSimulation loaded = sim::Simulation::FromFile(scenario, clock);
  if (!loaded.simulation) {
    // A broken scenario must not fall through to real devices.
    std::fprintf(stderr, "flashlink: simulator scenario %s: %s\n", scenario, loaded.error.c_str());
    return {std::make_shared<sim::SimulatedPlatform>(clock), clock};
  }
  LoadedScenario() = std::move(loaded.simulation);
  return {LoadedScenario()->platform(), clock};
}

struct LibraryLifetime {
  LibraryLifetime() {
    // The link and queue exist before this object, so they outlive it.
    Link();
    Queue();
    LoadedScenario();
    SetEnvironmentChooser(&ChooseEnvironment);
    InitLink();
  }
  ~LibraryLifetime() { ShutdownLink(); }
  LibraryLifetime(const LibraryLifetime&) = delete;
  LibraryLifetime& operator=(const LibraryLifetime&) = delete;
};

const LibraryLifetime g_lifetime;

}  // namespace
}  // namespace flashlink
