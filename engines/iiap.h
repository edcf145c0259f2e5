// The base of the programming engines: the engine's copy of the parameters, its firmware
// image, the answer area, the page-programming procedure shared by all engines and the
// chip mode commands.
#pragma once

#include <array>
#include <cstdint>

#include "engines/firmware_image.h"
#include "Flashlink.h"
#include "link/bridge_commands.h"

namespace flashlink {

// Interface types 3 to 6 are SPI variants that differ only in the bridge's selection.
constexpr bool IsSpiInterface(int interfaceType) {
  return interfaceType >= 3 && interfaceType <= 6;
}

class IIAP {
 public:
  IIAP() = default;
  IIAP(const IIAP&) = delete;
  IIAP& operator=(const IIAP&) = delete;

  // Programs the image into one chip; firstPageOnly writes page 0 alone.
  virtual ResultCode ProgramChip(int address, int chipIndex, bool firstPageOnly);
  virtual ResultCode BuildEraseImage();
  virtual ~IIAP() = default;
  virtual ResultCode RunSequence();
  // True when the engine honours a bridge that enters IAP mode by itself.
  virtual bool SetBridgeEntry(bool entersIap);

  ResultCode LoadFirmwareFile();

  // Chip mode commands that need the engine's settings or answer area.
  ResultCode EnterIapMode(int address);
  bool UpdateBootCode();

  FirmwareImage image;
  int interfaceType = 1;
  bool newIap = false;
  int masterAddr = 0;
  int slave1Addr = 0;
  int slave2Addr = 0;
  int pageDelayMs = 0;
  bool updateBootCode = false;
  char filePath[512] = {};
  // The first 10 bytes of every awaited answer; bytes 2 and 3 are the chip's
  // acknowledgement, 2 to 5 the boot-code status. A time-out leaves it as it was.
  std::array<std::uint8_t, 116> answer = {};
  bool eraseMode = false;
  int eraseFrom = 0;
  int eraseTo = 0;
  int eraseValue = 0;
  bool bridgeEntersIap = false;

 protected:
  // Takes over the record's fields; the USB engine leaves newIap out.
  void CopyParams(const CIIapParam& param, bool takeNewIap);
  // The erase image builder of the bridge engines.
  ResultCode BuildErasePattern();
  // True when no answer came within the time-out.
  bool WaitAnswer(int timeoutMs);

  bool AnyChipPresent() const { return masterAddr != 0 || slave1Addr != 0 || slave2Addr != 0; }
  // Step "program, slave 2, slave 1, master" of every sequence.
  ResultCode ProgramPresentChips();
};

// Chip mode commands that need only the link.
ResultCode RunMain(int address);
bool LeaveIap();
bool ResetPulse();

// Sends one report through the link; false when it did not go out.
bool SendReport(const BridgeReport& report);

// True when the link's device has gone away; the first time in a connection it says
// "Device disconnected" (kind 0). Each place where a step learns that its write or its
// wait failed asks it first, so that the operator reads the cause before anything else;
// the library's messages of kinds 0, 2 and 5 that would follow it are dropped.
bool ReportDisconnect();

}  // namespace flashlink
