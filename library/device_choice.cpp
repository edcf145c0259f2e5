// The device a program chooses when a station has several: the selector text, parsed once,
// becomes the link's selector; a text that names no device leaves none to take.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "Flashlink.h"
#include "library/library_state.h"
#include "link/device_selector.h"

namespace flashlink {

bool TakeDeviceChoice(const std::string& text, std::string& error) {
  if (const std::optional<DeviceSelector> selector = DeviceSelector::Parse(text, error)) {
    LibraryLink().SetSelector(*selector);
    SetDeviceChoice({text, ""});
    return true;
  }
  LibraryLink().SetSelector({});
  SetDeviceChoice({text, error});
  return false;
}

void ChooseDeviceFromEnvironment() {
  const char* variable = std::getenv("FLASHLINK_DEVICE");
  if (variable == nullptr || *variable == '\0' || !CurrentDeviceChoice().text.empty()) {
    return;
  }
  std::string error;
  static_cast<void>(TakeDeviceChoice(variable, error));
}

}  // namespace flashlink

namespace {

void CopyReason(const std::string& text, char* reason, int reasonSize) {
  if (reason != nullptr && reasonSize > 0) {
    std::snprintf(reason, static_cast<std::size_t>(reasonSize), "%s", text.c_str());
  }
}

}  // namespace

int FlashlinkSelectDevice(const char* selector, char* reason, int reasonSize) {
  try {
    std::string error;
    const bool named = flashlink::TakeDeviceChoice(selector != nullptr ? selector : "", error);
    CopyReason(error, reason, reasonSize);
    return named ? 1 : 0;
  } catch (...) {
    // Out of memory: nothing is chosen, and the reason says so where it can.
    CopyReason("out of memory", reason, reasonSize);
    return 0;
  }
}

int FlashlinkSelectedDevice(char* selector, int size) {
  try {
    flashlink::ChooseDeviceFromEnvironment();
    const std::string text = flashlink::CurrentDeviceChoice().text;
    CopyReason(text, selector, size);
    return static_cast<int>(text.size());
  } catch (...) {
    CopyReason("", selector, size);  // out of memory: none told
    return 0;
  }
}
