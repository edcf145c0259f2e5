#include "app/settings/device_choice.h"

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
  // FLASHLINK_DEVICE, as the library reads it.
  const int length = FlashlinkSelectedDevice(nullptr, 0);
  if (length <= 0) {
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  static_cast<void>(FlashlinkSelectedDevice(text.data(), length + 1));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::optional<std::string> SelectorProblem(const std::string& selector) {
  // Taken again as the process's choice: the same text, so the same selection.
  char reason[256] = "";
  if (FlashlinkSelectDevice(selector.c_str(), reason, sizeof reason) == 1) {
    return std::nullopt;
  }
  return "the device selector \"" + selector + "\" can never name a device: " + reason;
}

}  // namespace burnbox
