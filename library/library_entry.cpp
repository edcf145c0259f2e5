// What happens when the library (libflashlink.so, flashlink.dll) is loaded and unloaded:
// the link and its queue are made ready, and the platform is left to be chosen when the
// library is first used (its first object); at unload the link is shut down, and a
// simulator writes its transcript and flash dumps.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "base/utf8.h"
#include "library/library_state.h"
#include "link/clock.h"
#include "link/device_selector.h"
#include "link/hid_link.h"
#include "sim/scenario.h"

namespace flashlink {
namespace {

// The simulation named by FLASHLINK_SIMULATE; it writes its transcript and flash dumps
// when the library is unloaded.
std::unique_ptr<sim::Simulation>& LoadedScenario() {
  static std::unique_ptr<sim::Simulation> simulation;
  return simulation;
}

// The working directory when the library was loaded: a relative FLASHLINK_SIMULATE names a
// file from there, also when the program has changed its directory before its first object.
std::filesystem::path& LoadDirectory() {
  static std::filesystem::path directory;
  return directory;
}

std::filesystem::path ScenarioFile(const std::string& scenario) {
  const std::filesystem::path file = PathFromUtf8(scenario);
  std::error_code error;
  const std::filesystem::path now = std::filesystem::current_path(error);
  if (file.is_absolute() || error || LoadDirectory().empty() || now == LoadDirectory()) {
    return file;
  }
  return LoadDirectory() / file;
}

// FLASHLINK_SIM_CLOCK=virtual runs the simulated devices and the library's pauses on virtual
// time, so that a test can run a program whole without sitting through the protocol's
// pauses. Anything else: real time.
std::shared_ptr<Clock> SimulationClock() {
  if (EnvironmentVariable("FLASHLINK_SIM_CLOCK") == "virtual") {
    return std::make_shared<VirtualClock>();
  }
  return std::make_shared<SteadyClock>();
}

void ChoosePlatform() {
  ChooseDeviceFromEnvironment();
  const std::string scenario = EnvironmentVariable("FLASHLINK_SIMULATE").value_or("");
  if (scenario.empty()) {
    return;  // the link keeps the system's HID backend and the steady clock
  }
  const std::filesystem::path file = ScenarioFile(scenario);
  std::shared_ptr<Clock> clock = SimulationClock();
  sim::LoadedSimulation loaded = sim::Simulation::FromFile(file, clock);
  if (!loaded.simulation) {
    // The loader's text starts with the file's name, as it was given.
    std::string error = loaded.error;
    if (const std::string prefix = Utf8FromPath(file) + ": "; error.starts_with(prefix)) {
      error.replace(0, prefix.size(), scenario + ": ");
    }
    // A broken scenario must not fall through to real devices.
    std::fprintf(stderr, "flashlink: simulator scenario %s: %s\n", scenario.c_str(), error.c_str());
    // The message names the file already.
    if (const std::string prefix = scenario + ": "; error.starts_with(prefix)) {
      error.erase(0, prefix.size());
    }
    SetSimulatedScenario({scenario, error});
    LibraryLink().Install(std::make_shared<sim::SimulatedPlatform>(clock), clock);
    return;
  }
  LoadedScenario() = std::move(loaded.simulation);
  // Connect says so every time: a simulated success must never pass for a programmed board.
  SetSimulatedScenario({scenario, ""});
  LibraryLink().Install(LoadedScenario()->platform(), clock);
}

struct LibraryLifetime {
  LibraryLifetime() {
    // The library's state (the link with it) and the simulation exist before this object,
    // so they outlive it: the link is shut down before any of them goes.
    LibraryLink();
    LoadedScenario();
    std::error_code error;
    LoadDirectory() = std::filesystem::current_path(error);
    SetPlatformChooser(&ChoosePlatform);
  }
  ~LibraryLifetime() { LibraryLink().Shutdown(); }
  LibraryLifetime(const LibraryLifetime&) = delete;
  LibraryLifetime& operator=(const LibraryLifetime&) = delete;
};

const LibraryLifetime g_lifetime;

}  // namespace
}  // namespace flashlink
