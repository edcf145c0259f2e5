#include "engines/engines.h"

namespace flashlink {

std::unique_ptr<IIAP> CreateEngine(const CIIapParam& param) {
  switch (param.interfaceType) {
    case 1:
      return std::make_unique<CUsbIAP>(param);
    case 2:
      return std::make_unique<CI2C_IAP>(param);
    case 3:
    case 4:
    case 5:
    case 6:
      return std::make_unique<CSPI_IAP>(param);
    default:
      return nullptr;
  }
}

}  // namespace flashlink
