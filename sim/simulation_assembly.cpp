// Assembling a simulation from a scenario: the platform, the bridge board or the touch
// device with their chips and faults, the flash they start with, the transcript.
#include "sim/scenario.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "base/utf8.h"
#include "link/product_ids.h"
#include "sim/descriptors.h"

namespace flashlink::sim {

namespace {

// An unset variable and an empty one both give the fallback, so the environment can replace a path
// from the scenario but cannot clear it.
std::filesystem::path FromEnvironment(const char* name, std::filesystem::path fallback) {
  const std::string value = EnvironmentVariable(name).value_or("");
  return !value.empty() ? PathFromUtf8(value) : fallback;
}

}  // namespace

// Failure is told by a null simulation with a text beside it. The clock is checked first because
// the constructor already asks it for the time.
LoadedSimulation Simulation::FromScenario(Scenario scenario, std::shared_ptr<Clock> clock) {
  if (!clock) {
    return {nullptr, "no clock"};
  }
  // Both paths are settled before the simulation is built, since the constructor decides from the
  // transcript path whether traffic is recorded at all.
  scenario.transcript = FromEnvironment("FLASHLINK_SIM_TRANSCRIPT", scenario.transcript);
  scenario.dump = FromEnvironment("FLASHLINK_SIM_DUMP", scenario.dump);
  std::unique_ptr<Simulation> simulation(new Simulation(std::move(scenario), std::move(clock)));
  for (const auto& [chip, file] : simulation->scenario_.flash) {
    // Never more than a chip's flash: a huge file or a device that never ends is refused.
    std::string problem;
    const std::optional<std::string> bytes = ReadFileAtMost(file, kMaxFlashFileBytes, problem);
    if (!bytes) {
      // The destructor runs on the way out of this return and calls WriteOutputs() unless the flag
      // is set, which would overwrite dumps from an earlier run.
      simulation->written_ = true;  // nothing ran: nothing to write
      std::string error = "[" + chip + "] flash: " + Utf8FromPath(file) + " " + problem;
      // This matches the start of the text that ReadFileAtMost puts in problem. If that wording
      // changes, the page limit silently drops out of the message.
      if (problem.starts_with("is larger")) {
        error += ", the most a chip's flash holds (" +
                 std::to_string(kMaxFlashFileBytes / kPageSize) + " pages)";
      }
      return {nullptr, std::move(error)};
    }
    // Only whole pages are loaded: a file of two and a half pages gives two, and an empty file
    // gives none.
    for (std::size_t offset = 0; offset + kPageSize <= bytes->size(); offset += kPageSize) {
      Page page;
      std::copy_n(bytes->begin() + static_cast<std::ptrdiff_t>(offset), kPageSize, page.begin());
      // Every unit gets the same page, so all boards of a timeline start with equal flash.
      for (std::size_t unit = 0; unit < simulation->UnitCount(); ++unit) {
        simulation->board(unit).Preload(chip, page);
      }
    }
  }
  return {std::move(simulation), {}};
}

// The platform and the transcript are both built from clock_, so the class has to declare clock_
// before them: members are initialised in declaration order, not in the order of this list.
Simulation::Simulation(Scenario scenario, std::shared_ptr<Clock> clock)
    : scenario_(std::move(scenario)),
      clock_(std::move(clock)),
      platform_(std::make_shared<SimulatedPlatform>(clock_)),
      transcript_(clock_->Now()) {
  if (!scenario_.transcript.empty()) {
    KeepTranscript();
  }
  if (scenario_.plugs.empty()) {
    AddUnit(Placement{});
    platform_->SetLocationOfAll(scenario_.serial, scenario_.usbPort);
  }
  // The timeline counts from the simulation's start.
  const Millis start = clock_->Now();
  for (std::size_t i = 0; i < scenario_.plugs.size(); ++i) {
    const Plug& plug = scenario_.plugs[i];
    // AddUnit() may register several interfaces for one device. The count before and after the
    // call brackets the new ids, which relies on the platform handing them out consecutively.
    const InterfaceId first = platform_->InterfaceCount();
    const std::optional<Millis> unplugged =
        plug.unpluggedAt ? std::optional(start + *plug.unpluggedAt) : std::nullopt;
    // Unit numbers start at 1 and plug times are shifted by the start: with a start of 1000 ms,
    // the first plug at 500 ms becomes /sim/unit1, present from 1500 ms.
    AddUnit(Placement{"/sim/unit" + std::to_string(i + 1), start + plug.pluggedAt, unplugged});
    for (InterfaceId id = first; id < platform_->InterfaceCount(); ++id) {
      platform_->SetLocation(id, plug.serial, plug.usbPort);
    }
  }
  if (scenario_.heldElsewhere) {
    platform_->SetAllHeldElsewhere();
  }
}

// A fresh device, with faults counted from its own start.
void Simulation::AddUnit(const Placement& placement) {
  auto faults = std::make_shared<FaultPlan>(scenario_.faults);
  Unit unit;
  // Just one of the unit's two pointers is set here, and board() relies on that when it chooses
  // between them.
  if (scenario_.device == DeviceKind::kBridge) {
    InterfaceSpec spec;
    spec.path = placement.pathPrefix + "/bridge";
    spec.vendorId = scenario_.vendorId;
    spec.productId = kIapProductId;
    spec.reportDescriptor = VendorDescriptorWithoutIds();
    spec.appearAt = placement.pluggedAt;
    spec.vanishAt = placement.unpluggedAt;
    unit.bridge =
        std::make_unique<BridgeBoard>(*platform_, std::move(spec), scenario_.bridge,
                                      scenario_.chips, scenario_.timing, std::move(faults));
  } else {
    unit.touch = std::make_unique<TouchDevice>(*platform_, scenario_.vendorId, scenario_.usb,
                                               scenario_.chips, scenario_.timing, std::move(faults),
                                               placement);
  }
  units_.push_back(std::move(unit));
}

// The order matters. The dumps are read from the units, so they are written before the units go.
// The observer captures this and the platform is shared, so it is removed in case the platform
// lives on. The units are cleared while platform_ is still held, because a touch device calls it
// from its destructor.
Simulation::~Simulation() {
  if (!written_) {
    WriteOutputs();
  }
  platform_->SetTrafficObserver(nullptr);
  units_.clear();
}

void Simulation::KeepTranscript() {
  if (keepsTranscript_) {
    return;
  }
  keepsTranscript_ = true;
  // Traffic of all units goes into one transcript, and the interface id is dropped, so the records
  // do not tell the boards apart.
  platform_->SetTrafficObserver(
      [this](Millis when, bool out, InterfaceId, std::span<const std::uint8_t> bytes) {
        transcript_.Record(when, out, bytes);
      });
}

// For a touch device this is the board inside it that serves IAP mode. A unit number out of range
// throws std::out_of_range.
BridgeBoard& Simulation::board(std::size_t unit) {
  Unit& found = units_.at(unit);
  return found.bridge ? *found.bridge : found.touch->iap();
}

const BridgeBoard& Simulation::board(std::size_t unit) const {
  const Unit& found = units_.at(unit);
  return found.bridge ? *found.bridge : found.touch->iap();
}

std::optional<std::map<std::uint16_t, Page>> Simulation::Flash(const std::string& chip,
                                                               std::size_t unit) const {
  return board(unit).Flash(chip);
}

}  // namespace flashlink::sim
