// The base of the programming engines: the settings the engine was made with, the link it
// speaks through, its firmware image, the answer area, the page-programming procedure
// shared by all engines, the steps that the bridge sequences share, and the chip mode
// commands. Its pauses and answer waits are the timing table's (engines/timing.h).
#pragma once

#include <array>
#include <cstdint>

#include "Flashlink.h"
#include "engines/exchange.h"
#include "engines/failure.h"
#include "firmware/firmware_image.h"
#include "firmware/interface_types.h"
#include "link/hid_link.h"

namespace flashlink {

// The engine's own copy of the parameter record, taken once when it is made.
using EngineSettings = CIIapParam;

// A copy of `param` whose file path ends within its buffer, whatever the caller left there.
EngineSettings EngineSettingsFrom(const CIIapParam& param);

// A chip as the sequences take it, with what they say about it.
struct ChipRole {
  int index;  // as the chip-start message names it: 0 master, 1 slave 1, 2 slave 2
  int EngineSettings::*address;
  const char* cannotEnterIap;
  const char* recordFailed;
  const char* burnt;
};

// Every sequence takes the chips in this order: the slaves first, the master last.
inline constexpr ChipRole kChipOrder[] = {
    {2, &EngineSettings::slave2Addr, "[ERR] Slave 2 cannot Into IAP Mode", "Slave 2 Record Fail",
     "Succeed to burn slave 2"},
    {1, &EngineSettings::slave1Addr, "[ERR] Slave 1 cannot Into IAP Mode", "Slave 1 Record Fail",
     "Succeed to burn slave 1"},
    {0, &EngineSettings::masterAddr, "Master cannot Into IAP Mode", "Master Record Fail",
     "Succeed to burn master"},
};

class IIAP {
 public:
  // The engine speaks through `link`, which outlives it, and writes what went wrong to
  // `failures` (none: null), which outlives it too.
  IIAP(const EngineSettings& settings, HidLink& link, FailureRecord* failures = nullptr);
  IIAP(const IIAP&) = delete;
  IIAP& operator=(const IIAP&) = delete;
  virtual ~IIAP() = default;

  // The image (the file, or the erase pattern), then the engine's sequence; refused first,
  // with nothing sent, when the settings name no chip or a page delay above the longest.
  [[nodiscard]] ResultCode Run();
  // True when the engine honours a bridge that enters IAP mode by itself.
  virtual bool SetBridgeEntry(bool entersIap);

  [[nodiscard]] ResultCode LoadFirmwareFile();
  // Ends IAP mode with the boot-code update; true when the chips report it done.
  [[nodiscard]] bool UpdateBootCode();

  FirmwareImage image;
  // The first 10 bytes of every awaited answer; bytes 2 and 3 are the chip's
  // acknowledgement, 2 to 5 the boot-code status. A time-out leaves it as it was.
  std::array<std::uint8_t, 116> answer = {};

 protected:
  [[nodiscard]] virtual ResultCode BuildEraseImage();
  // The engine's sequence; Run calls it only for settings that name a chip.
  [[nodiscard]] virtual ResultCode RunSequence();
  // Programs the image into one chip; firstPageOnly writes page 0 alone.
  [[nodiscard]] ResultCode ProgramChip(int address, int chipIndex, bool firstPageOnly);
  // One chip's pass as the sequences run it: the chip-start message, then ProgramChip; the
  // failure record follows the chip from its start to the end of its pass.
  [[nodiscard]] ResultCode ProgramChipPass(int address, int chipIndex, bool firstPageOnly);

  const EngineSettings& Settings() const { return settings_; }
  HidLink& Link() const { return link_; }
  // A report to the device, and a pause, through the engine's link.
  [[nodiscard]] bool Send(const BridgeReport& report) const {
    return SendReport(link_, report, failures_);
  }
  ReportShape Shape() const { return ShapeOf(link_); }
  void Pause(Millis duration) const { link_.Pause(duration); }
  // The row of the settings' interface type (InterfaceTypeOf).
  const InterfaceType& Type() const { return type_; }
  int AddressOf(const ChipRole& chip) const { return settings_.*chip.address; }
  bool AnyChipPresent() const;
  bool BridgeEntersIap() const { return bridgeEntersIap_; }
  void SetBridgeEntersIap(bool entersIap) { bridgeEntersIap_ = entersIap; }

  // The erase image builder of the bridge engines.
  [[nodiscard]] ResultCode BuildErasePattern();
  // Waits for the chip's answer into the answer area.
  [[nodiscard]] Answer WaitAnswer(Millis timeout);

  // Selects the chip and, unless the bridge did it, puts it into IAP mode.
  [[nodiscard]] ResultCode EnterIapMode(int address);
  // Step "program, slave 2, slave 1, master" of every sequence.
  [[nodiscard]] ResultCode ProgramPresentChips();
  // The bridge sequences: every present chip into IAP mode, slaves first.
  [[nodiscard]] ResultCode EnterIapModeAll();
  // The bridge sequences: reset, main programs slaves first, then leave IAP mode or finish
  // the boot-code update.
  [[nodiscard]] ResultCode FinishBridgeSequence();

  // Chip mode commands.
  // Selects the chip and sends it the word that starts its firmware.
  [[nodiscard]] ResultCode RunMain(int address);
  // The bridge's IAP switch (IAP_ENABLE 1); false when it did not go out.
  [[nodiscard]] bool EnterBridgeIap();
  // Takes the bridge's IAP switch off again (IAP_ENABLE 0).
  [[nodiscard]] bool LeaveIap();
  [[nodiscard]] bool ResetPulse();

 private:
  [[nodiscard]] bool SendModeHold(std::uint8_t value);
  [[nodiscard]] bool SendSignals(std::uint8_t b5);

  const EngineSettings settings_;
  HidLink& link_;
  FailureRecord* const failures_;
  const InterfaceType type_;
  bool bridgeEntersIap_ = false;
};

}  // namespace flashlink
