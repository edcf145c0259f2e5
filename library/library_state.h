// Process-wide state of the library object: the engine of the latest SetParams.
#pragma once

#include <memory>

#include "engines/iiap.h"

namespace flashlink {

std::unique_ptr<IIAP>& CurrentEngine();

// Tests: forget the engine and the message callback.
void ResetLibraryState();

}  // namespace flashlink
