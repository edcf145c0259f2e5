// The link's environment in a test: a simulated platform and a virtual clock installed in
// place of hidraw and the steady clock, and the link made ready; released again at the end.
// Tests of the link, the simulator and the engines speak through a link of their own
// (TestLink); tests of the library object install into the library's link.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "link/hid_link.h"
#include "sim/scenario.h"

namespace flashlink::testing {

// The link that tests below the library speak through.
inline HidLink& TestLink() {
  static HidLink link;
  return link;
}

inline void UseSimulatedLink(HidLink& link, std::shared_ptr<HidPlatform> platform,
                             std::shared_ptr<Clock> clock) {
  link.Install(std::move(platform), std::move(clock));
  link.Flush();
}

inline void UseSimulatedLink(std::shared_ptr<HidPlatform> platform, std::shared_ptr<Clock> clock) {
  UseSimulatedLink(TestLink(), std::move(platform), std::move(clock));
}

inline void ReleaseSimulatedLink(HidLink& link = TestLink()) {
  link.Shutdown();
  link.Flush();
  link.Install(nullptr, nullptr);
}

// Loads scenario text on `clock` and installs it as `link`'s platform; null (with a test
// failure naming the scenario's error) when it does not load. Its transcript is kept, for
// the test to look at.
inline std::unique_ptr<sim::Simulation> StartSimulation(std::string_view scenario,
                                                        const std::shared_ptr<Clock>& clock,
                                                        HidLink& link = TestLink()) {
  sim::LoadedSimulation loaded = sim::Simulation::FromText(scenario, clock);
  EXPECT_TRUE(loaded.simulation) << loaded.error;
  if (loaded.simulation) {
    loaded.simulation->KeepTranscript();
    UseSimulatedLink(link, loaded.simulation->platform(), clock);
  }
  return std::move(loaded.simulation);
}

}  // namespace flashlink::testing
