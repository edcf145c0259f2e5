#include "engines/bridge_sequence.h"

#include "engines/messages.h"

namespace flashlink {

ResultCode EnterIapModeAll(IIAP& engine) {
  struct Chip {
    int address;
    const char* failed;
  };
  const Chip chips[] = {{engine.slave2Addr, "[ERR] Slave 2 cannot Into IAP Mode"},
                        {engine.slave1Addr, "[ERR] Slave 1 cannot Into IAP Mode"},
                        {engine.masterAddr, "Master cannot Into IAP Mode"}};
  for (const Chip& chip : chips) {
    if (chip.address == 0) {
      continue;
    }
    const ResultCode result = engine.EnterIapMode(chip.address);
    if (result <= 0) {
      SendMessage(kMessageError, kMessageBuffer512, "%s", chip.failed);
      return result;
    }
  }
  return kResultOk;
}

ResultCode FinishBridgeSequence(IIAP& engine, bool anyChip) {
  ResetPulse();
  for (const int address : {engine.slave2Addr, engine.slave1Addr, engine.masterAddr}) {
    if (address == 0) {
      continue;
    }
    const ResultCode result = RunMain(address);
    if (result <= 0) {
      return result;
    }
  }
  if (engine.updateBootCode && anyChip) {
    if (!engine.UpdateBootCode()) {
      ResetPulse();
      LeaveIap();
      return kResultBootCodeUpdate;
    }
    return kResultOk;
  }
  LeaveIap();
  return kResultOk;
}

}  // namespace flashlink
