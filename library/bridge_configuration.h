// The bytes that set the bridge board up for the target: power rails, chip interface.
#pragma once

#include <cstdint>

namespace flashlink {

// Byte 3 of the POWER reports for a vddLevel.
std::uint8_t VddPowerByte(int vddLevel);
// Byte 5 of the first POWER report for a vddLevel.
std::uint8_t VddRailBase(int vddLevel);
// The bit that the second POWER report adds to byte 5 for a vioLevel.
std::uint8_t VioRailBit(int vioLevel);
// Byte 4 of INTERFACE_SELECT for an interface type.
std::uint8_t InterfaceSelectByte(int interfaceType);

}  // namespace flashlink
