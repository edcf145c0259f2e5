// The simulator's device watch on Windows: each arrival and removal of the scenario's
// timeline (and of its device models: a vanish fault, a touch device's switch to its IAP
// mode) goes to the backend's own watcher as the system's notification would, WM_DEVICECHANGE
// with the interface's device path, so that the program's loop meets the same notification
// handling as on a real station. The paths are HID device paths made from the simulated
// interfaces' (vendor and product ID in them, as the HID class driver names them).
// The simulator's header first: the system's headers define `interface` as a word of theirs.
#include "sim/simulated_platform.h"
// clang-format off
#include <windows.h>
#include <dbt.h>
// clang-format on

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/win32_device_watcher.h"
#include "link/win32_hid_platform.h"

namespace flashlink::sim {

namespace {

// The HID class's interface GUID, as the class driver puts it at the end of its paths.
constexpr char kHidClassSuffix[] = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";

std::string DevicePathOf(const WatchedInterface& device) {
  char ids[48];
  std::snprintf(ids, sizeof ids, "\\\\?\\hid#vid_%04x&pid_%04x#", device.ids.vendorId,
                device.ids.productId);
  std::string instance = device.location.node;
  for (char& c : instance) {
    if (c == '/' || c == '\\' || c == '#') {
      c = '&';
    }
  }
  return ids + instance + kHidClassSuffix;
}

}  // namespace

class RelayedWatcher final : public DeviceWatcher {
 public:
  RelayedWatcher(SimulatedPlatform& platform, Clock& clock, std::uint16_t vendorId)
      : platform_(platform) {
    state_.vendorId = vendorId;
    state_.relayed = true;
    for (const WatchedInterface& device : platform_.StartWatch(state_)) {
      Remember(device, true);
    }
    InterfaceDirectory directory{[this] { return List(); },
                                 [this](const std::string& path) { return Locate(path); }};
    watcher_ =
        std::make_unique<Win32DeviceWatcher>(std::move(directory), SystemHidApi(), clock, vendorId);
    relay_ = std::thread([this] {
      platform_.RelayChanges(
          state_, [this](bool arrived, const WatchedInterface& device) { Send(arrived, device); });
    });
  }
  ~RelayedWatcher() override {
    platform_.WatchWake(state_);  // ends the relay
    relay_.join();
    watcher_.reset();
    platform_.StopWatch(state_);
  }
  RelayedWatcher(const RelayedWatcher&) = delete;
  RelayedWatcher& operator=(const RelayedWatcher&) = delete;

  std::string Problem() const override { return watcher_->Problem(); }
  std::vector<WatchedInterface> Present() const override { return watcher_->Present(); }
  DeviceEvent Wait(Millis deadline) override { return watcher_->Wait(deadline); }
  void Wake() override { watcher_->Wake(); }

 private:
  struct Listed {
    WatchedInterface device;
    bool present = false;
  };

  // Keeps what the directory tells of the interface; its path.
  std::string Remember(const WatchedInterface& device, bool present) {
    const std::string path = DevicePathOf(device);
    const std::lock_guard lock(mutex_);
    interfaces_[path] = {device, present};
    return path;
  }

  std::optional<std::vector<std::string>> List() {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> paths;
    for (const auto& [path, listed] : interfaces_) {
      if (listed.present) {
        paths.push_back(path);
      }
    }
    return paths;
  }

  HidLocation Locate(const std::string& path) {
    const std::lock_guard lock(mutex_);
    const auto listed = interfaces_.find(path);
    return listed != interfaces_.end() ? listed->second.device.location : HidLocation{};
  }

  // The system's notification of the change to the watcher's window; it returns once the
  // watcher has taken it.
  void Send(bool arrived, const WatchedInterface& device) {
    // An arrival is in the list before it is told; a removal leaves it after.
    const std::string path = Remember(device, arrived);
    const HWND window = watcher_->Window();
    if (window == nullptr) {
      return;
    }
    std::wstring name(path.size(), L'\0');
    for (std::size_t i = 0; i < path.size(); ++i) {
      name[i] = static_cast<wchar_t>(static_cast<unsigned char>(path[i]));
    }
    const std::size_t nameAt = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    std::vector<std::uint8_t> buffer(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) +
                                     (name.size() + 1) * sizeof(wchar_t));
    DEV_BROADCAST_DEVICEINTERFACE_W header{};
    header.dbcc_size = static_cast<DWORD>(buffer.size());
    header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(buffer.data(), &header, nameAt);
    std::memcpy(buffer.data() + nameAt, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    const auto* notice = buffer.data();
    ::SendMessageW(window, WM_DEVICECHANGE, arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                   reinterpret_cast<LPARAM>(notice));
  }

  SimulatedPlatform& platform_;
  // Touched only under the platform's lock, by the platform.
  SimulatedPlatform::WatchState state_;
  std::mutex mutex_;
  std::map<std::string, Listed> interfaces_;  // by device path
  std::unique_ptr<Win32DeviceWatcher> watcher_;
  std::thread relay_;
};

std::unique_ptr<DeviceWatcher> MakeRelayedWatcher(SimulatedPlatform& platform, Clock& clock,
                                                  std::uint16_t vendorId) {
  return std::make_unique<RelayedWatcher>(platform, clock, vendorId);
}

}  // namespace flashlink::sim
