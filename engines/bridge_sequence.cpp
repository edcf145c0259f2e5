// Steps that the I2C and SPI sequences share.
#include "engines/iiap.h"
#include "engines/messages.h"

namespace flashlink {

ResultCode IIAP::EnterIapModeAll() {
  for (const ChipRole& chip : kChipOrder) {
    const int address = AddressOf(chip);
    if (!FlashlinkChipPresent(address)) {
      continue;
    }
    const ResultCode result = EnterIapMode(address);
    if (result <= 0) {
      SendMessage(kMessageError, kMessageBuffer512, "%s", chip.cannotEnterIap);
      return result;
    }
  }
  return kResultOk;
}

ResultCode IIAP::FinishBridgeSequence(bool anyChip) {
  // A reset or an IAP release that does not go out stops nothing here: the main programs
  // that follow, or the next phase, find the chips as they are.
  static_cast<void>(ResetPulse());
  for (const ChipRole& chip : kChipOrder) {
    const int address = AddressOf(chip);
    if (!FlashlinkChipPresent(address)) {
      continue;
    }
    const ResultCode result = RunMain(address);
    if (result <= 0) {
      return result;
    }
  }
  if (Settings().updateBootCode && anyChip) {
    if (!UpdateBootCode()) {
      // Released as well as may be; the failure is the boot code's.
      static_cast<void>(ResetPulse());
      static_cast<void>(LeaveIap());
      return kResultBootCodeUpdate;
    }
    return kResultOk;
  }
  static_cast<void>(LeaveIap());
  return kResultOk;
}

}  // namespace flashlink
