// Every pause and every answer wait of the engines, in one table. The link's own bounds
// (a write's 100 ms, the reader's end) stay with the link; the page delay is a setting, at
// most kFlashlinkLongestPageDelayMs (Flashlink.h).
#pragma once

#include "link/clock.h"

namespace flashlink::timing {

// The bridge board: it needs 20 ms to act on a set-up report before it takes the next one,
// and says hello within 6 s of the last one.
inline constexpr Millis kBridgeSettle{20};
inline constexpr Millis kHelloWait{6000};

// A touch device left in IAP mode is looked for under the IAP product ID after this.
inline constexpr Millis kBeforeIapProductRetry{1000};

// Into IAP mode: the selection, this pause, the enter word, and the chip's optional answer.
inline constexpr Millis kBeforeEnterWord{20};
inline constexpr Millis kEnterIapAnswer{3000};

// The reset pulse: signals low, this long, high, this long, then the mode hold released.
inline constexpr Millis kResetLow{2};
inline constexpr Millis kResetHigh{10};

// The boot-code update: the chip replaces its boot code, then reports.
inline constexpr Millis kBootCodeSettle{3000};
inline constexpr Millis kBootCodeAnswer{3000};

// Programming a chip: every awaited answer (Run-IAP, page write, feedback), the pause after
// the second selection, before a failed page goes again, and after a chip is done.
inline constexpr Millis kChipAnswer{1000};
inline constexpr Millis kAfterSecondSelect{10};
inline constexpr Millis kBeforePageRetry{35};
inline constexpr Millis kAfterChipPass{500};

// The USB touch device's switch to its IAP product ID: between the two words; then it drops
// off the bus and needs 2 s before it shows up under 0x0b; then up to 6 tries a second
// apart.
inline constexpr Millis kBetweenModeWords{100};
inline constexpr Millis kAfterSwitch{2000};
inline constexpr Millis kBetweenConnectTries{1000};
inline constexpr int kConnectTries = 6;

// Recalibration: after the unlock word, and the wait for the controller's acknowledgement.
inline constexpr Millis kAfterUnlock{100};
inline constexpr Millis kRecalibrationAnswer{2000};

}  // namespace flashlink::timing
