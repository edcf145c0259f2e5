// The Win32 backend's device watcher: the HID class's device-interface notifications
// (RegisterDeviceNotification) to a message-only window on a thread of the watcher's own.
// An arriving interface is told with its vendor and product ID (from its device path, where
// the HID class driver names them) and where it sits (the directory's location); a removed
// one with the identity told when it came or when the watcher started. Only the vendor's
// interfaces are told.
#pragma once

// clang-format off
#include <windows.h>
#include <dbt.h>
// clang-format on

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/annotated_mutex.h"
#include "link/clock.h"
#include "link/device_watcher.h"

namespace flashlink {

struct Win32HidApi;

// What the watcher reads of the system's interfaces: their paths as listed now, and where
// the interface with a listed path sits. The HID backend gives its own; the simulator one
// of its devices.
struct InterfaceDirectory {
  std::function<std::optional<std::vector<std::string>>()> list;
  std::function<HidLocation(const std::string& path)> locate;
};

// The vendor and product ID in a HID device path ("\\?\hid#vid_1209&pid_000b#..."), in any
// letter case; none when the path names none.
std::optional<HidAttributes> IdsInDevicePath(std::string_view path);

class Win32DeviceWatcher final : public DeviceWatcher {
 public:
  // The window is listening before the present interfaces are listed, so that none falls
  // between. What `directory` calls, `api` and `clock` outlive the watcher.
  Win32DeviceWatcher(InterfaceDirectory directory, const Win32HidApi& api, Clock& clock,
                     std::uint16_t vendorId);
  ~Win32DeviceWatcher() override;
  Win32DeviceWatcher(const Win32DeviceWatcher&) = delete;
  Win32DeviceWatcher& operator=(const Win32DeviceWatcher&) = delete;

  std::string Problem() const override;
  std::vector<WatchedInterface> Present() const override;
  DeviceEvent Wait(Millis deadline) override;
  void Wake() override;

  // The watcher's window, for a stand-in that plays the system's notifications to it.
  HWND Window() const { return window_; }

 private:
  struct Notice {
    bool arrived = false;
    std::string path;
  };

  // The notification thread: the window, the registration, the message loop.
  void Run();
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void OnDeviceChange(WPARAM event, const DEV_BROADCAST_HDR* header);
  // The identity of an interface, when it is one of the vendor's.
  std::optional<WatchedInterface> Identify(const std::string& path);

  InterfaceDirectory directory_;
  const Win32HidApi& api_;
  Clock& clock_;
  const std::uint16_t vendorId_;

  // Set by the notification thread before `started_` is, read after it.
  HWND window_ = nullptr;
  HDEVNOTIFY notification_ = nullptr;
  std::string problem_;

  mutable Mutex mutex_;
  std::condition_variable changed_;
  bool started_ FL_GUARDED_BY(mutex_) = false;
  bool wakePending_ FL_GUARDED_BY(mutex_) = false;
  std::deque<Notice> notices_ FL_GUARDED_BY(mutex_);
  // The identities told, by lower-case path: a removed interface's is the one told.
  std::map<std::string, WatchedInterface> known_ FL_GUARDED_BY(mutex_);
  std::vector<WatchedInterface> present_;
  std::thread thread_;
};

}  // namespace flashlink
