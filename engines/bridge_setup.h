// Setting the bridge board up for the target before a phase, the hello it answers with,
// and the board's release afterwards.
#pragma once

#include <cstdint>

#include "link/hid_link.h"

namespace flashlink {

// The levels and the chip interface that the parameter record asks of the bridge.
struct BridgeSetup {
  int vddLevel = 1;
  int vioLevel = 1;
  int interfaceType = 1;
};

// Powers the target, selects its interface and waits for the bridge's hello; after a plain
// hello, reads the chips' registers. Returns whether the bridge puts the chips into IAP mode
// by itself: `entersIap` (an earlier phase's IAP hello), or an IAP hello now. A bridge that
// entered IAP mode by itself is not asked for the registers again.
[[nodiscard]] bool ConfigureBridge(HidLink& link, const BridgeSetup& setup, bool entersIap);

// Powers the target off and leaves the bridge idle.
void ReleaseBridge(HidLink& link);

// Byte 3 of the POWER reports for a vddLevel.
std::uint8_t VddPowerByte(int vddLevel);
// Byte 5 of the first POWER report for a vddLevel.
std::uint8_t VddRailBase(int vddLevel);
// The bit that the second POWER report adds to byte 5 for a vioLevel.
std::uint8_t VioRailBit(int vioLevel);

}  // namespace flashlink
