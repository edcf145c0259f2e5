// The bridge board's protocol as the simulated devices read it: the command byte (byte 1 of
// an output report), the chip words that travel inside CHIP_IO, and the answer bytes that
// the chips give. The devices keep their own reading of the protocol, apart from the
// engines' builders, so that a wrong byte on either side shows as a failed exchange in the
// tests instead of agreeing with itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "Flashlink.h"
#include "link/build_settings.h"

namespace flashlink::sim {

enum BridgeCommand : std::uint8_t {
  CHIP_IO = 0x00,
  BUS_SETUP = 0x01,
  I2C_SETUP = 0x02,
  POST_HELLO = 0x0D,
  SIGNALS = 0x10,
  INTERFACE_SELECT = 0x11,
  POWER = 0x12,
  MODE_HOLD = 0x16,
  SELECT_TARGET = 0x20,
  PAGE_DATA = 0x21,
  WRITE_PAGE = 0x22,
  IAP_ENABLE = 0x24,
};

using ChipWord = std::array<std::uint8_t, 4>;

inline constexpr ChipWord ENTER_IAP_KEY = build::kEnterIapKey;
inline constexpr ChipWord UNLOCK_KEY = build::kUnlockKey;
inline constexpr ChipWord kEnterIapWord = {'E', 'I', 'A', 'P'};
inline constexpr ChipWord kMainWord = {'M', 'a', 'i', 'n'};
inline constexpr ChipWord kRecalibrateWord = {0x54, 0x29, 0x00, 0x01};

// One flash page, as the chips store it.
inline constexpr std::size_t kPageSize = kFlashlinkPageSize;

inline constexpr std::uint8_t kPageTaken = 0xFA;     // WRITE_PAGE, SPI Run-IAP
inline constexpr std::uint8_t kChipBusy = 0xE0;      // Run-IAP: try again
inline constexpr std::uint8_t kPageGood = 0xAA;      // feedback read
inline constexpr std::uint8_t kRecalibrated = 0x66;  // all of A2..A5

}  // namespace flashlink::sim
