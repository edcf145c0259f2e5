/*
 * Turns Windows device notifications for HID interfaces into a queue that Wait hands out as device
 * events. A thread of the watcher's own runs Run, whose message loop reaches OnDeviceChange
 * through WindowProc; that only appends a notice under the mutex. The thread calling Wait takes
 * notices off the queue and does the slower work of identifying an arrival. The map of known
 * identities, filled by the constructor and by arrivals, is what gives a removal its identity.
 */
#include "link/win32_device_watcher.h"

#include <algorithm>
#include <cctype>
#include <cwchar>
#include <utility>

#include "link/win32_hid_platform.h"

namespace flashlink {
namespace {

constexpr wchar_t kWindowClass[] = L"FlashlinkDeviceWatcher";

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Reads exactly four hex digits after the first occurrence of `key`; a shorter tail or a non-hex
// character gives none. `lower` must be lower-case already. For "vid_1209" the value goes 1, 18,
// 288, 4617, which is 0x1209.
std::optional<std::uint16_t> HexAfter(const std::string& lower, std::string_view key) {
  const std::size_t at = lower.find(key);
  if (at == std::string::npos || at + key.size() + 4 > lower.size()) {
    return std::nullopt;
  }
  std::uint16_t value = 0;
  for (std::size_t i = at + key.size(); i < at + key.size() + 4; ++i) {
    const char c = lower[i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = static_cast<std::uint16_t>(value * 16 + digit);
  }
  return value;
}

// The path of a notification, in the narrow form the rest of the backend uses.
std::string PathOf(const DEV_BROADCAST_DEVICEINTERFACE_W& notice) {
  // dbcc_name is declared with one element but runs on to its NUL, so the length comes from the
  // terminator and not from the array's size.
  const std::wstring wide(notice.dbcc_name);
  std::string narrow;
  narrow.reserve(wide.size());
  for (const wchar_t c : wide) {
    narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return narrow;
}

}  // namespace

std::optional<HidAttributes> IdsInDevicePath(std::string_view path) {
  const std::string lower = Lower(path);
  const std::optional<std::uint16_t> vendor = HexAfter(lower, "vid_");
  const std::optional<std::uint16_t> product = HexAfter(lower, "pid_");
  if (!vendor || !product) {
    return std::nullopt;
  }
  return HidAttributes{*vendor, *product};
}

Win32DeviceWatcher::Win32DeviceWatcher(InterfaceDirectory directory, const Win32HidApi& api,
                                       Clock& clock, std::uint16_t vendorId)
    : directory_(std::move(directory)), api_(api), clock_(clock), vendorId_(vendorId) {
  // Started in the body, when every member is already initialised, since Run uses them at once.
  thread_ = std::thread([this] { Run(); });
  {
    MutexLock lock(mutex_);
    while (!started_) {
      lock.Wait(changed_);
    }
  }
  if (!problem_.empty()) {
    return;
  }
  const std::optional<std::vector<std::string>> paths = directory_.list();
  // A failed listing leaves Present() empty without setting a problem; later notifications are
  // still told.
  if (!paths) {
    return;
  }
  for (const std::string& path : *paths) {
    if (const std::optional<WatchedInterface> device = Identify(path)) {
      present_.push_back(*device);
      // Locked only for the map: Identify lists the interfaces again and must not hold up the
      // notification thread.
      MutexLock lock(mutex_);
      known_[Lower(path)] = *device;
    }
  }
}

Win32DeviceWatcher::~Win32DeviceWatcher() {
  // Only the thread that made a window can destroy it, so the close is posted. It leads through
  // WM_CLOSE, WM_DESTROY and the quit message to the end of Run's loop, and the join then returns.
  // After a failed start window_ is null and Run has ended by itself.
  if (window_ != nullptr) {
    ::PostMessageW(window_, WM_CLOSE, 0, 0);
  }
  if (thread_.joinable()) {
    thread_.join();
  }
}

std::string Win32DeviceWatcher::Problem() const {
  return problem_;
}

std::vector<WatchedInterface> Win32DeviceWatcher::Present() const {
  return present_;
}

void Win32DeviceWatcher::Run() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &Win32DeviceWatcher::WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  // A second watcher of the process finds the class there.
  ::RegisterClassExW(&windowClass);
  const HWND window = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        instance, nullptr);
  std::string problem;
  HDEVNOTIFY notification = nullptr;
  if (window == nullptr) {
    problem = "cannot make the window for device notifications (error " +
              std::to_string(::GetLastError()) + ")";
  } else {
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    api_.HidD_GetHidGuid(&filter.dbcc_classguid);
    // Registered after the window has its watcher pointer, so that the first notification already
    // finds it.
    notification = api_.RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (notification == nullptr) {
      problem = "the system refused device notifications (error " +
                std::to_string(::GetLastError()) + ")";
    }
  }
  {
    MutexLock lock(mutex_);
    // Null on failure, because this thread destroys the window itself below and the destructor
    // must not post to it.
    window_ = problem.empty() ? window : nullptr;
    notification_ = notification;
    problem_ = problem;
    started_ = true;
  }
  changed_.notify_all();
  if (!problem.empty()) {
    if (window != nullptr) {
      ::DestroyWindow(window);
    }
    return;
  }
  MSG message{};
  // Zero (WM_QUIT) and -1 (an error) both end the loop.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  api_.UnregisterDeviceNotification(notification);
}

LRESULT CALLBACK Win32DeviceWatcher::WindowProc(HWND window, UINT message, WPARAM wParam,
                                                LPARAM lParam) {
  // Null for the messages sent while CreateWindowExW is still running, before the pointer is
  // stored.
  auto* watcher = reinterpret_cast<Win32DeviceWatcher*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_DEVICECHANGE:
      if (watcher != nullptr) {
        watcher->OnDeviceChange(wParam, reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam));
      }
      return TRUE;
    case WM_CLOSE:
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

void Win32DeviceWatcher::OnDeviceChange(WPARAM event, const DEV_BROADCAST_HDR* header) {
  if ((event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) || header == nullptr ||
      header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
    return;
  }
  // The cast holds only because the device type was checked above.
  const auto& notice = *reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
  {
    MutexLock lock(mutex_);
    // The path is copied because the system's record is valid only while the message is handled.
    notices_.push_back({event == DBT_DEVICEARRIVAL, PathOf(notice)});
  }
  changed_.notify_all();
}

// Call without mutex_ held. The IDs are checked first, so another vendor's interface costs no
// listing. When the listing fails or lacks the path, the path is located as given.
std::optional<WatchedInterface> Win32DeviceWatcher::Identify(const std::string& path) {
  const std::optional<HidAttributes> ids = IdsInDevicePath(path);
  if (!ids || ids->vendorId != vendorId_) {
    return std::nullopt;
  }
  WatchedInterface device;
  device.ids = *ids;
  // Where it sits comes from the directory's latest list, in which the system's own spelling
  // of the path is the key; a notification's may differ in letter case.
  std::string listed = path;
  if (const std::optional<std::vector<std::string>> paths = directory_.list()) {
    const std::string lower = Lower(path);
    for (const std::string& candidate : *paths) {
      if (Lower(candidate) == lower) {
        listed = candidate;
        break;
      }
    }
  }
  device.location = directory_.locate(listed);
  return device;
}

// With a problem set this returns at once, without waiting for the deadline. Notices that tell
// nothing are skipped and the wait goes on.
DeviceEvent Win32DeviceWatcher::Wait(Millis deadline) {
  if (!problem_.empty()) {
    return {DeviceEventKind::kUnavailable, {}, problem_};
  }
  for (;;) {
    Notice notice;
    {
      MutexLock lock(mutex_);
      TimedWait wait(deadline);
      while (!wakePending_ && notices_.empty()) {
        // The conditions are checked again after a time-out, so a wake or notice that came at the
        // last moment still wins.
        if (!clock_.WaitRound(lock, changed_, wait) && !wakePending_ && notices_.empty()) {
          return {DeviceEventKind::kTimedOut, {}, {}};
        }
      }
      // A wake goes ahead of queued notices, which stay for the next call. Several wakes before
      // one Wait count as one.
      if (wakePending_) {
        wakePending_ = false;
        return {DeviceEventKind::kWoken, {}, {}};
      }
      notice = std::move(notices_.front());
      notices_.pop_front();
      if (!notice.arrived) {
        const auto known = known_.find(Lower(notice.path));
        if (known == known_.end()) {
          continue;  // not one of the vendor's, or never told
        }
        DeviceEvent event{DeviceEventKind::kRemoved, known->second, {}};
        // Once forgotten, a second removal notice for the same path tells nothing.
        known_.erase(known);
        return event;
      }
    }
    // An arrival: who it is, read without the lock (the platform lists the interfaces).
    const std::optional<WatchedInterface> device = Identify(notice.path);
    if (!device) {
      continue;
    }
    MutexLock lock(mutex_);
    // Stored under the lower-case path, as in the constructor, so that a removal spelled in other
    // letter case finds it.
    known_[Lower(notice.path)] = *device;
    return {DeviceEventKind::kArrived, *device, {}};
  }
}

void Win32DeviceWatcher::Wake() {
  {
    MutexLock lock(mutex_);
    // Set under the mutex so that a Wait between its check and its sleep cannot miss it. With
    // nobody waiting, the flag stays and the next Wait returns at once, unless there is a problem
    // to tell.
    wakePending_ = true;
  }
  changed_.notify_all();
}

}  // namespace flashlink
