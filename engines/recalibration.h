// Telling the touch controller to recalibrate and checking its acknowledgement.
#pragma once

#include "Flashlink.h"
#include "engines/failure.h"
#include "link/hid_link.h"

namespace flashlink {

// The unlock word, then the recalibration word; the controller acknowledges with 0x66 in
// all four answer bytes. What went wrong is written to `failures` (none: null).
[[nodiscard]] ResultCode Recalibrate(HidLink& link, FailureRecord* failures);

}  // namespace flashlink
