#include "engines/engines.h"
#include "engines/messages.h"
#include "engines/timing.h"

namespace flashlink {

CI2C_IAP::CI2C_IAP(const EngineSettings& settings, HidLink& link, FailureRecord* failures)
    : IIAP(settings, link, failures) {}

ResultCode CI2C_IAP::BuildEraseImage() {
  return BuildErasePattern();
}

ResultCode CI2C_IAP::RunSequence() {
  // Run has made sure that a chip is named.
  const EngineSettings& settings = Settings();
  if (settings.newIap) {
    // A reset that does not go out stops nothing: the enter words follow all the same.
    static_cast<void>(ResetPulse());
  }
  // The bridge's IAP switch. Unchecked, as ever: each chip's Run-IAP handshake finds out
  // whether the chip is in IAP mode.
  static_cast<void>(EnterBridgeIap());
  if (const ResultCode result = EnterIapModeAll(); result <= 0) {
    return result;
  }
  if (settings.eraseMode) {
    SendMessage(kMessageInfo, kMessageBuffer128,
                "Start to erase 0x%2.2X~0x%2.2X using value of 0x%2.2x",
                static_cast<unsigned>(settings.eraseFrom), static_cast<unsigned>(settings.eraseTo),
                static_cast<unsigned>(settings.eraseValue));
  } else if (FlashlinkChipPresent(settings.masterAddr)) {
    // The master's first page goes first on its own, so that an interrupted update
    // leaves a master that does not start the old firmware.
    const ResultCode result = ProgramChipPass(settings.masterAddr, 0, true);
    if (result <= 0) {
      SendMessage(kMessageError, kMessageBuffer512, "Clear Master Last Page- FW Record Fail!!");
      return result;
    }
    Pause(timing::kAfterChipPass);
  }
  if (const ResultCode result = ProgramPresentChips(); result <= 0) {
    return result;
  }
  return FinishBridgeSequence();
}

}  // namespace flashlink
