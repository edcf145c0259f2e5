#include "app/settings/device_choice.h"

#include <cstdlib>

#include "Flashlink.h"

namespace burnbox {

std::string GivenSelector(const std::string& given) {
  return given.empty() ? std::string(" ") : given;
}

std::optional<std::string> ChooseDevice(const std::optional<std::string>& argument) {
  if (argument) {
    const std::string text = GivenSelector(*argument);
    // A text that names no device is the library's to refuse, at the first Connect and with
    // its reason, as it refuses such a FLASHLINK_DEVICE.
    static_cast<void>(FlashlinkSelectDevice(text.c_str(), nullptr, 0));
    return text;
  }
  const char* variable = std::getenv(kFlashlinkDeviceVariable);
  if (variable == nullptr || *variable == '\0') {
    return std::nullopt;
  }
  return std::string(variable);
}

}  // namespace burnbox
