// Assembling a simulation from a scenario: the platform, the bridge board or the touch
// device with their chips and faults, the flash they start with, the transcript.
#include "sim/scenario.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

#include "link/product_ids.h"
#include "sim/descriptors.h"

namespace flashlink::sim {

namespace {

std::filesystem::path FromEnvironment(const char* name, std::filesystem::path fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::filesystem::path(value) : fallback;
}

}  // namespace

LoadedSimulation Simulation::FromScenario(Scenario scenario, std::shared_ptr<Clock> clock) {
  if (!clock) {
    return {nullptr, "no clock"};
  }
  scenario.transcript = FromEnvironment("FLASHLINK_SIM_TRANSCRIPT", scenario.transcript);
  scenario.dump = FromEnvironment("FLASHLINK_SIM_DUMP", scenario.dump);
  std::unique_ptr<Simulation> simulation(new Simulation(std::move(scenario), std::move(clock)));
  for (const auto& [chip, file] : simulation->scenario_.flash) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) {
      simulation->written_ = true;  // nothing ran: nothing to write
      return {nullptr, "[" + chip + "] flash: " + file.string() + " cannot be read"};
    }
    for (std::size_t offset = 0; offset + kPageSize <= bytes.size(); offset += kPageSize) {
      Page page;
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), kPageSize, page.begin());
      simulation->board().Preload(chip, page);
    }
  }
  return {std::move(simulation), {}};
}

Simulation::Simulation(Scenario scenario, std::shared_ptr<Clock> clock)
    : scenario_(std::move(scenario)),
      clock_(std::move(clock)),
      platform_(std::make_shared<SimulatedPlatform>(clock_)),
      transcript_(clock_->Now()) {
  if (!scenario_.transcript.empty()) {
    KeepTranscript();
  }
  auto faults = std::make_shared<FaultPlan>(scenario_.faults);
  if (scenario_.device == DeviceKind::kBridge) {
    InterfaceSpec spec;
    spec.path = "/sim/bridge";
    spec.vendorId = scenario_.vendorId;
    spec.productId = kIapProductId;
    spec.reportDescriptor = VendorDescriptorWithoutIds();
    bridge_ = std::make_unique<BridgeBoard>(*platform_, std::move(spec), scenario_.bridge,
                                            scenario_.chips, scenario_.timing, std::move(faults));
  } else {
    touch_ = std::make_unique<TouchDevice>(*platform_, scenario_.vendorId, scenario_.usb,
                                           scenario_.chips, scenario_.timing, std::move(faults));
  }
  platform_->SetLocationOfAll(scenario_.serial, scenario_.usbPort);
}

Simulation::~Simulation() {
  if (!written_) {
    WriteOutputs();
  }
  platform_->SetTrafficObserver(nullptr);
  touch_.reset();
  bridge_.reset();
}

void Simulation::KeepTranscript() {
  if (keepsTranscript_) {
    return;
  }
  keepsTranscript_ = true;
  platform_->SetTrafficObserver(
      [this](Millis when, bool out, InterfaceId, std::span<const std::uint8_t> bytes) {
        transcript_.Record(when, out, bytes);
      });
}

BridgeBoard& Simulation::board() {
  return bridge_ ? *bridge_ : touch_->iap();
}

std::optional<std::map<std::uint16_t, Page>> Simulation::Flash(const std::string& chip) const {
  return bridge_ ? bridge_->Flash(chip) : touch_->iap().Flash(chip);
}

}  // namespace flashlink::sim
