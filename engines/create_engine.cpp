/*
 * Turns a parameter record into the engine for its interface type, or into null when the type has
 * no row or its row names no engine.
 */
#include <algorithm>

#include "engines/engines.h"

namespace flashlink {

std::unique_ptr<IIAP> CreateEngine(const CIIapParam& param, HidLink& link,
                                   FailureRecord* failures) {
  const InterfaceType* type = FindInterfaceType(param.interfaceType);
  if (type == nullptr) {
    return nullptr;
  }
  EngineSettings settings = EngineSettingsFrom(param);
  if (type->pageDelayFloorMs > 0) {
    // The floor can only raise the delay: with a floor of 5, a record asking for 2 gets 5 and one
    // asking for 8 keeps 8.
    settings.pageDelayMs = std::max(settings.pageDelayMs, type->pageDelayFloorMs);
  }
  switch (type->engine) {
    case EngineKind::kUsb:
      settings.newIap = false;  // the USB engine does not take the record's newIap over
      return std::make_unique<CUsbIAP>(settings, link, failures);
    case EngineKind::kI2c:
      return std::make_unique<CI2C_IAP>(settings, link, failures);
    case EngineKind::kSpi:
      return std::make_unique<CSPI_IAP>(settings, link, failures);
    case EngineKind::kNone:
      break;
  }
  return nullptr;
}

}  // namespace flashlink
