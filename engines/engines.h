// The three programming engines, one per way to the chips.
#pragma once

#include <memory>

#include "engines/iiap.h"

namespace flashlink {

// Chips on I2C behind the bridge board.
class CI2C_IAP final : public IIAP {
 public:
  explicit CI2C_IAP(const CIIapParam& param);
  ResultCode BuildEraseImage() override;
  ResultCode RunSequence() override;
};

// Chips on SPI behind the bridge board (interface types 3 to 6).
class CSPI_IAP final : public IIAP {
 public:
  explicit CSPI_IAP(const CIIapParam& param);
  ResultCode BuildEraseImage() override;
  ResultCode RunSequence() override;
  bool SetBridgeEntry(bool entersIap) override;
};

// A USB touch device, switched to its IAP product ID and programmed there.
class CUsbIAP final : public IIAP {
 public:
  explicit CUsbIAP(const CIIapParam& param);
  ResultCode RunSequence() override;
};

// The engine for the record's interface type; none for types outside 1 to 6.
std::unique_ptr<IIAP> CreateEngine(const CIIapParam& param);

}  // namespace flashlink
