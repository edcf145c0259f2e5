// The device a program chooses when a station has several: the selector text, parsed once,
// becomes the link's selector; a text that names no device leaves none to take. And the one
// device a station's unit is held to, once its first connection told where it sits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "Flashlink.h"
#include "base/utf8.h"
#include "library/library_state.h"
#include "link/device_selector.h"

namespace flashlink {

bool TakeDeviceChoice(const std::string& text, std::string& error, const std::string& source) {
  if (const std::optional<DeviceSelector> selector = DeviceSelector::Parse(text, error)) {
    LibraryLink().SetSelector(*selector);
    SetDeviceChoice({text, "", source});
    return true;
  }
  LibraryLink().SetSelector({});
  SetDeviceChoice({text, error, source});
  return false;
}

void ChooseDeviceFromEnvironment() {
  const std::string variable = EnvironmentVariable("FLASHLINK_DEVICE").value_or("");
  if (variable.empty() || !CurrentDeviceChoice().text.empty()) {
    return;
  }
  std::string error;
  static_cast<void>(TakeDeviceChoice(variable, error, "FLASHLINK_DEVICE"));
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

int FlashlinkConnectedDevice(FlashlinkDevice* device) {
  static_assert(sizeof(FlashlinkDevice) == 2 * sizeof(std::int32_t) + 256 + 128 + 256,
                "FlashlinkDevice grows only by fields added at its end");
  try {
    if (device == nullptr || device->size < static_cast<std::int32_t>(sizeof(FlashlinkDevice))) {
      return 0;
    }
    const auto& latest = flashlink::LibraryLink().LastConnected();
    if (!latest) {
      return 0;
    }
    FlashlinkDevice value{};
    value.size = static_cast<std::int32_t>(sizeof value);
    value.productId = latest->second;
    CopyReason(latest->first.node, value.node, sizeof value.node);
    CopyReason(latest->first.serial, value.serial, sizeof value.serial);
    CopyReason(latest->first.usbPort, value.port, sizeof value.port);
    // A caller built with a later header keeps the fields that this library does not know.
    std::memcpy(device, &value, sizeof value);
    return 1;
  } catch (...) {
    return 0;  // out of memory: nothing is written
  }
}

int FlashlinkHoldDevice(const FlashlinkDevice* device) {
  try {
    flashlink::HidLink& link = flashlink::LibraryLink();
    if (device == nullptr) {
      link.SetHold(std::nullopt);
      return 1;
    }
    if (device->size < static_cast<std::int32_t>(sizeof(FlashlinkDevice))) {
      return 0;
    }
    flashlink::DeviceHold hold;
    hold.port.assign(device->port, strnlen(device->port, sizeof device->port));
    hold.serial.assign(device->serial, strnlen(device->serial, sizeof device->serial));
    if (hold.Empty()) {
      link.SetHold(std::nullopt);
      return 0;
    }
    link.SetHold(std::move(hold));
    return 1;
  } catch (...) {
    return 0;  // out of memory: the hold is as it was
  }
}
