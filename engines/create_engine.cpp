#include <algorithm>

#include "engines/engines.h"

namespace flashlink {

namespace {

// A USB touch device and SPI chips need this long after a page write before the page's
// feedback can be read, whatever the record asks for.
constexpr int kMinimumPageDelayMs = 35;

}  // namespace

std::unique_ptr<IIAP> CreateEngine(const CIIapParam& param) {
  EngineSettings settings = EngineSettingsFrom(param);
  if (param.interfaceType == 1 || IsSpiInterface(param.interfaceType)) {
    settings.pageDelayMs = std::max(settings.pageDelayMs, kMinimumPageDelayMs);
  }
  switch (param.interfaceType) {
    case 1:
      settings.newIap = false;  // the new enter word is the I2C chips' alone
      return std::make_unique<CUsbIAP>(settings);
    case 2:
      return std::make_unique<CI2C_IAP>(settings);
    case 3:
    case 4:
    case 5:
    case 6:
      return std::make_unique<CSPI_IAP>(settings);
    default:
      return nullptr;
  }
}

}  // namespace flashlink
