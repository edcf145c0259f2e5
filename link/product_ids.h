// Product IDs that discovery knows by heart.
#pragma once

#include <cstdint>

namespace flashlink {

// The bridge board, and a touch device once it has switched to its IAP mode.
inline constexpr std::uint16_t kIapProductId = 0x0b;

}  // namespace flashlink
