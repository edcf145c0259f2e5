// The three programming engines, one per way to the chips.
#pragma once

#include <memory>

#include "engines/iiap.h"

namespace flashlink {

// Chips on I2C behind the bridge board.
class CI2C_IAP final : public IIAP {
 public:
  CI2C_IAP(const EngineSettings& settings, HidLink& link, FailureRecord* failures = nullptr);

 protected:
  ResultCode BuildEraseImage() override;
  ResultCode RunSequence() override;
};

// Chips on SPI behind the bridge board.
class CSPI_IAP final : public IIAP {
 public:
  CSPI_IAP(const EngineSettings& settings, HidLink& link, FailureRecord* failures = nullptr);
  bool SetBridgeEntry(bool entersIap) override;

 protected:
  ResultCode BuildEraseImage() override;
  ResultCode RunSequence() override;
};

// A USB touch device, switched to its IAP product ID and programmed there.
class CUsbIAP final : public IIAP {
 public:
  CUsbIAP(const EngineSettings& settings, HidLink& link, FailureRecord* failures = nullptr);

 protected:
  ResultCode RunSequence() override;
};

// The engine that the record's interface type names in its row (kInterfaceTypes), with the
// record's settings and the row's page-delay floor, speaking through `link` and writing what
// went wrong to `failures` (none: null); none for a type without a row.
std::unique_ptr<IIAP> CreateEngine(const CIIapParam& param, HidLink& link,
                                   FailureRecord* failures = nullptr);

}  // namespace flashlink
