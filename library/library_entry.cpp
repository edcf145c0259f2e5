// What happens when libflashlink.so is loaded and unloaded: the platform is chosen, the
// link and its queue are made ready; at unload the link is shut down.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "library/library_state.h"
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

void ChoosePlatform() {
  const char* scenario = std::getenv("FLASHLINK_SIMULATE");
  if (scenario == nullptr || *scenario == '\0') {
    CurrentLinkEnvironment();  // hidraw and the steady clock
    return;
  }
  auto clock = std::make_shared<SteadyClock>();
  sim::LoadedSimulation loaded = sim::Simulation::FromFile(scenario, clock);
  if (!loaded.simulation) {
    // A broken scenario must not fall through to real devices.
    std::fprintf(stderr, "flashlink: simulator scenario %s: %s\n", scenario, loaded.error.c_str());
    // The loader's text starts with the file's name, which the message names already.
    std::string error = loaded.error;
    if (const std::string prefix = std::string(scenario) + ": "; error.starts_with(prefix)) {
      error.erase(0, prefix.size());
    }
    SetSimulatedScenario({scenario, error});
    InstallLinkEnvironment(std::make_shared<sim::SimulatedPlatform>(clock), clock);
    return;
  }
  LoadedScenario() = std::move(loaded.simulation);
  // Connect says so every time: a simulated success must never pass for a programmed board.
  SetSimulatedScenario({scenario, ""});
  InstallLinkEnvironment(LoadedScenario()->platform(), clock);
}

struct LibraryLifetime {
  LibraryLifetime() {
    // The link and queue exist before this object, so they outlive it.
    Link();
    Queue();
    LoadedScenario();
    ChoosePlatform();
    InitLink();
  }
  ~LibraryLifetime() { ShutdownLink(); }
  LibraryLifetime(const LibraryLifetime&) = delete;
  LibraryLifetime& operator=(const LibraryLifetime&) = delete;
};

const LibraryLifetime g_lifetime;

}  // namespace
}  // namespace flashlink
