// Telling the touch controller to recalibrate and checking its acknowledgement.
#pragma once

#include "Flashlink.h"

namespace flashlink {

// The unlock word, then the recalibration word; the controller acknowledges with 0x66 in
// all four answer bytes.
[[nodiscard]] ResultCode Recalibrate();

}  // namespace flashlink
