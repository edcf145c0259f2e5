#include "engines/bridge_sequence.h"
#include "engines/engines.h"

namespace flashlink {

CSPI_IAP::CSPI_IAP(const CIIapParam& param) {
  CopyParams(param, true);
  bridgeEntersIap = false;
}

ResultCode CSPI_IAP::BuildEraseImage() {
  return BuildErasePattern();
}

bool CSPI_IAP::SetBridgeEntry(bool entersIap) {
  bridgeEntersIap = entersIap;
  return true;
}

ResultCode CSPI_IAP::RunSequence() {
  const bool anyChip = AnyChipPresent();
  if (anyChip) {
    const std::uint8_t begin[] = {1};
    SendReport(MakeCommand(CurrentReportShape(), IAP_ENABLE, begin));
  }
  if (const ResultCode result = EnterIapModeAll(*this); result <= 0) {
    return result;
  }
  if (const ResultCode result = ProgramPresentChips(); result <= 0) {
    return result;
  }
  return FinishBridgeSequence(*this, anyChip);
}

}  // namespace flashlink
