#include "engines/bridge_sequence.h"
#include "engines/engines.h"
#include "engines/messages.h"
#include "link/link_environment.h"

namespace flashlink {

namespace {
constexpr Millis kAfterChipPass{500};
}  // namespace

CI2C_IAP::CI2C_IAP(const CIIapParam& param) {
  CopyParams(param, true);
}

ResultCode CI2C_IAP::BuildEraseImage() {
  return BuildErasePattern();
}

ResultCode CI2C_IAP::RunSequence() {
  const bool anyChip = AnyChipPresent();
  if (newIap && anyChip) {
    ResetPulse();
  }
  if (anyChip) {
    const std::uint8_t begin[] = {1};
    SendReport(MakeCommand(CurrentReportShape(), IAP_ENABLE, begin));
  }
  if (const ResultCode result = EnterIapModeAll(*this); result <= 0) {
    return result;
  }
  if (eraseMode) {
    SendMessage(kMessageInfo, kMessageBuffer128,
                "Start to erase 0x%2.2X~0x%2.2X using value of 0x%2.2x",
                static_cast<unsigned>(eraseFrom), static_cast<unsigned>(eraseTo),
                static_cast<unsigned>(eraseValue));
  } else if (masterAddr != 0) {
    // The master's first page goes first on its own, so that an interrupted update
    // leaves a master that does not start the old firmware.
    SendMessage(kMessageChipStart, kMessageBuffer512, "0");
    const ResultCode result = ProgramChip(masterAddr, 0, true);
    if (result <= 0) {
      SendMessage(kMessageError, kMessageBuffer512, "Clear Master Last Page- FW Record Fail!!");
      return result;
    }
    Pause(kAfterChipPass);
  }
  if (const ResultCode result = ProgramPresentChips(); result <= 0) {
    return result;
  }
  return FinishBridgeSequence(*this, anyChip);
}

}  // namespace flashlink
