// Scenario files: INI files (read with the project's profile reader) that say which
// device is simulated, its chips, its timing and its faults, and where the transcript and
// the flash dumps go. sim/README.md lists the keys. A Simulation is a loaded scenario,
// ready to be installed as the link's platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/clock.h"
#include "profile/profile_reader.h"
#include "sim/bridge_board.h"
#include "sim/chip.h"
#include "sim/faults.h"
#include "sim/simulated_platform.h"
#include "sim/touch_device.h"
#include "sim/transcript.h"

namespace flashlink::sim {

enum class DeviceKind { kBridge, kUsb };

// The largest scenario file that is read: a scenario is a few hundred bytes.
inline constexpr std::uint64_t kMaxScenarioFileBytes = std::uint64_t{1} << 20;
// The largest flash file: a chip's flash, whose page addresses are 16-bit data-word
// addresses, 64 words a page, holds 1024 pages.
inline constexpr std::uint64_t kMaxFlashFileBytes = std::uint64_t{1024} * kPageSize;

// A board of the scenario's timeline: a fresh device (fresh chips, flash as the scenario
// preloads it) with its own serial number, plugged into a USB port at `pluggedAt` and taken
// away at `unpluggedAt` (never, when unset).
struct Plug {
  std::string section;  // as the file names it, for messages
  std::string serial;
  std::string usbPort;  // empty: not told
  Millis pluggedAt{0};
  std::optional<Millis> unpluggedAt;
};

// The most boards one timeline plugs in: enough for a soak of a shift's units through one
// production loop (a board holds only its interfaces and chips until it is programmed).
inline constexpr std::size_t kMaxPlugs = 10000;

struct Scenario {
  DeviceKind device = DeviceKind::kBridge;
  std::uint16_t vendorId = 0;
  AnswerTiming timing;
  std::filesystem::path transcript;  // empty: not written
  std::filesystem::path dump;        // folder; empty: not written
  std::string serial;                // the device's serial number; empty: none
  std::string usbPort;               // the device's USB port path ("1-1.4"); empty: none
  bool heldElsewhere = false;        // another program holds every interface of the device
  BridgeConfig bridge;
  TouchConfig usb;
  std::vector<ChipConfig> chips;
  // Files of pages programmed into a chip before the run, by chip name.
  std::map<std::string, std::filesystem::path> flash;
  std::vector<Fault> faults;
  // The timeline, in the order the boards are plugged in. Empty: one device, present from
  // the start, with `serial` and `usbPort`.
  std::vector<Plug> plugs;
};

// Reads a scenario; relative paths are taken from `baseDir`. nullopt with `error` set
// when a section, key or value is not one the simulator knows.
std::optional<Scenario> ParseScenario(const Profile& profile, const std::filesystem::path& baseDir,
                                      std::string& error);

class Simulation;

struct LoadedSimulation {
  std::unique_ptr<Simulation> simulation;  // null on failure
  std::string error;
};

class Simulation {
 public:
  // The environment variables FLASHLINK_SIM_TRANSCRIPT (a file) and FLASHLINK_SIM_DUMP (a
  // folder) override where the scenario writes its transcript and dumps.
  static LoadedSimulation FromFile(const std::filesystem::path& file, std::shared_ptr<Clock> clock);
  static LoadedSimulation FromText(std::string_view text, std::shared_ptr<Clock> clock,
                                   const std::filesystem::path& baseDir = {});
  static LoadedSimulation FromScenario(Scenario scenario, std::shared_ptr<Clock> clock);

  // Writes the outputs if WriteOutputs has not run, then detaches the devices.
  ~Simulation();

  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  const std::shared_ptr<SimulatedPlatform>& platform() const { return platform_; }
  const std::shared_ptr<Clock>& clock() const { return clock_; }
  const Scenario& scenario() const { return scenario_; }
  // The devices: one, or one per board of the timeline, in its order.
  std::size_t UnitCount() const { return units_.size(); }
  // The bridge board, or the touch device's IAP mode: the one that holds the chips.
  BridgeBoard& board(std::size_t unit = 0);
  const BridgeBoard& board(std::size_t unit = 0) const;
  TouchDevice* touchDevice(std::size_t unit = 0) { return units_.at(unit).touch.get(); }

  std::optional<std::map<std::uint16_t, Page>> Flash(const std::string& chip,
                                                     std::size_t unit = 0) const;
  // The transcript is kept in memory only when a file is asked for (the scenario's
  // `transcript`, FLASHLINK_SIM_TRANSCRIPT) or after KeepTranscript: a process that runs
  // many updates without one must not grow with every report.
  void KeepTranscript();
  bool keepsTranscript() const { return keepsTranscript_; }
  // Empty unless the transcript is kept.
  std::vector<std::string> TranscriptLines() const { return transcript_.Lines(); }
  const std::filesystem::path& transcriptPath() const { return scenario_.transcript; }
  const std::filesystem::path& dumpFolder() const { return scenario_.dump; }

  // The transcript, and one dump per chip (<name>.bin: its pages in address order, 132
  // bytes each; with a timeline, in unit1/, unit2/, ... per board), where the scenario says.
  // False when a file could not be written.
  bool WriteOutputs();

 private:
  struct Unit {
    std::unique_ptr<BridgeBoard> bridge;
    std::unique_ptr<TouchDevice> touch;
  };

  Simulation(Scenario scenario, std::shared_ptr<Clock> clock);
  void AddUnit(const Placement& placement);

  Scenario scenario_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<SimulatedPlatform> platform_;
  Transcript transcript_;
  bool keepsTranscript_ = false;
  std::vector<Unit> units_;
  bool written_ = false;
};

}  // namespace flashlink::sim
