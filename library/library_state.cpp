#include "library/library_state.h"

#include "engines/messages.h"

namespace flashlink {

std::unique_ptr<IIAP>& CurrentEngine() {
  static std::unique_ptr<IIAP> engine;
  return engine;
}

void ResetLibraryState() {
  CurrentEngine().reset();
  SetMessageCallback(nullptr);
}

}  // namespace flashlink
