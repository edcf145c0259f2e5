// The link's environment in a test: a simulated platform and a virtual clock installed in
// place of hidraw and the steady clock, and the link made ready; released again at the end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "link/hid_link.h"
#include "link/link_environment.h"
#include "sim/scenario.h"

namespace flashlink::testing {

inline void UseSimulatedLink(std::shared_ptr<HidPlatform> platform, std::shared_ptr<Clock> clock) {
  InstallLinkEnvironment(std::move(platform), std::move(clock));
  InitLink();
  FlushReports();
}

inline void ReleaseSimulatedLink() {
  ShutdownLink();
  FlushReports();
  InstallLinkEnvironment(nullptr, nullptr);
}

// Loads scenario text on `clock` and installs it as the link's platform; null (with a test
// failure naming the scenario's error) when it does not load. Its transcript is kept, for
// the test to look at.
inline std::unique_ptr<sim::Simulation> StartSimulation(std::string_view scenario,
                                                        const std::shared_ptr<Clock>& clock) {
  sim::LoadedSimulation loaded = sim::Simulation::FromText(scenario, clock);
  EXPECT_TRUE(loaded.simulation) << loaded.error;
  if (loaded.simulation) {
    loaded.simulation->KeepTranscript();
    UseSimulatedLink(loaded.simulation->platform(), clock);
  }
  return std::move(loaded.simulation);
}

}  // namespace flashlink::testing
