/*
 * Answers WatchDevices with a watcher whose Wait returns kUnavailable at once, whatever clock or
 * vendor is given.
 */
#include "link/device_watcher.h"

namespace flashlink {

std::unique_ptr<DeviceWatcher> HidPlatform::WatchDevices(Clock& /*clock*/,
                                                         std::uint16_t /*vendorId*/) {
  return std::make_unique<UnavailableWatcher>(
      "this HID backend does not tell when devices arrive or leave");
}

}  // namespace flashlink
