// Steps that the I2C and SPI sequences share.
#pragma once

#include "engines/iiap.h"

namespace flashlink {

// Every present chip into IAP mode, slaves first.
ResultCode EnterIapModeAll(IIAP& engine);

// Reset, main programs slaves first, then leave IAP mode or finish the boot-code update.
ResultCode FinishBridgeSequence(IIAP& engine, bool anyChip);

}  // namespace flashlink
