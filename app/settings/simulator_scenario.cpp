#include "app/settings/simulator_scenario.h"

#include "Flashlink.h"

namespace burnbox {

namespace {

// The callback is a plain function; the first object is made on one thread, before any other
// library call.
std::string g_platformError;

void NotePlatformError(char* text, int kind) {
  if (kind == kMessageError && g_platformError.empty()) {
    g_platformError = text;
  }
}

}  // namespace

std::string ChooseLibraryPlatform() {
  g_platformError.clear();
  SetCallBackReceiveMsg(NotePlatformError);
  { const CFlashlink first; }
  SetCallBackReceiveMsg(nullptr);
  return g_platformError;
}

}  // namespace burnbox
