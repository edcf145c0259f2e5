#include "engines/engines.h"

namespace flashlink {

CSPI_IAP::CSPI_IAP(const EngineSettings& settings, HidLink& link, FailureRecord* failures)
    : IIAP(settings, link, failures) {}

ResultCode CSPI_IAP::BuildEraseImage() {
  return BuildErasePattern();
}

bool CSPI_IAP::SetBridgeEntry(bool entersIap) {
  SetBridgeEntersIap(entersIap);
  return true;
}

ResultCode CSPI_IAP::RunSequence() {
  // Run has made sure that a chip is named. The bridge's IAP switch: unchecked, as ever, since
  // each chip's Run-IAP handshake finds out whether the chip is in IAP mode.
  static_cast<void>(EnterBridgeIap());
  if (const ResultCode result = EnterIapModeAll(); result <= 0) {
    return result;
  }
  if (const ResultCode result = ProgramPresentChips(); result <= 0) {
    return result;
  }
  return FinishBridgeSequence();
}

}  // namespace flashlink
