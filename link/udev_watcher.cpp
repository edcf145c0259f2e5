#include "link/udev_watcher.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace flashlink {

namespace {

// Room for a burst of events (a hub with many devices plugged in at once); a system that
// refuses keeps its default, and a loss is made good by a fresh look at sysfs.
constexpr int kReceiveBufferBytes = 1 << 20;

bool IsNodeName(std::string_view name) {
  constexpr std::string_view kPrefix = "hidraw";
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size()) {
    return false;
  }
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kPrefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

DeviceEvent Event(DeviceEventKind kind, WatchedInterface device) {
  return {kind, std::move(device), {}};
}

}  // namespace

std::string MonitorSource(const std::string& udevControl) {
  return ::access(udevControl.c_str(), F_OK) == 0 ? "udev" : "kernel";
}

HidrawEventTranslator::HidrawEventTranslator(HidrawRoots roots, std::uint16_t vendorId)
    : roots_(std::move(roots)), vendorId_(vendorId) {}

std::optional<WatchedInterface> HidrawEventTranslator::Identify(const std::string& name) const {
  const HidrawNode node = HidrawNodeOf(roots_, roots_.dev + "/" + name);
  const std::optional<HidAttributes> ids = ReadHidId(node.sysfsDir);
  if (!ids || ids->vendorId != vendorId_) {
    return std::nullopt;
  }
  return WatchedInterface{*ids, ReadHidLocation(node)};
}

std::vector<WatchedInterface> HidrawEventTranslator::Scan() {
  known_.clear();
  std::vector<WatchedInterface> present;
  for (const HidrawNode& node : ListHidrawNodes(roots_).value_or(std::vector<HidrawNode>{})) {
    if (std::optional<WatchedInterface> device = Identify(node.name)) {
      known_[node.name] = *device;
      present.push_back(std::move(*device));
    }
  }
  return present;
}

std::vector<DeviceEvent> HidrawEventTranslator::Translate(std::string_view action,
                                                          std::string_view name) {
  std::vector<DeviceEvent> events;
  if (!IsNodeName(name)) {
    return events;
  }
  const std::string node(name);
  const auto known = known_.find(node);
  if (action == "remove") {
    if (known != known_.end()) {
      events.push_back(Event(DeviceEventKind::kRemoved, std::move(known->second)));
      known_.erase(known);
    }
    return events;
  }
  if (action != "add") {
    return events;
  }
  std::optional<WatchedInterface> device = Identify(node);
  if (known != known_.end()) {
    if (device && *device == known->second) {
      return events;  // read at the start already
    }
    events.push_back(Event(DeviceEventKind::kRemoved, std::move(known->second)));
    known_.erase(known);
  }
  if (device) {
    known_[node] = *device;
    events.push_back(Event(DeviceEventKind::kArrived, std::move(*device)));
  }
  return events;
}

std::vector<DeviceEvent> HidrawEventTranslator::Resync() {
  std::map<std::string, WatchedInterface> before = std::move(known_);
  Scan();
  std::vector<DeviceEvent> events;
  for (auto& [name, device] : before) {
    const auto now = known_.find(name);
    if (now == known_.end() || !(now->second == device)) {
      events.push_back(Event(DeviceEventKind::kRemoved, std::move(device)));
    }
  }
  for (const auto& [name, device] : known_) {
    const auto then = before.find(name);
    if (then == before.end() || !(then->second == device)) {
      events.push_back(Event(DeviceEventKind::kArrived, device));
    }
  }
  return events;
}

UdevWatcher::UdevWatcher(Clock& clock, HidrawRoots roots, std::uint16_t vendorId,
                         const std::string& udevControl)
    : clock_(clock), source_(MonitorSource(udevControl)), translator_(std::move(roots), vendorId) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    problem_ = std::string("no eventfd for waking the device watcher: ") + std::strerror(errno);
    return;
  }
  udev_ = ::udev_new();
  monitor_ = udev_ != nullptr ? ::udev_monitor_new_from_netlink(udev_, source_.c_str()) : nullptr;
  if (monitor_ == nullptr) {
    problem_ = "cannot listen to the " + source_ + " device events: " + std::strerror(errno);
    return;
  }
  ::udev_monitor_set_receive_buffer_size(monitor_, kReceiveBufferBytes);
  if (::udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
      ::udev_monitor_enable_receiving(monitor_) < 0) {
    problem_ = "cannot listen to the " + source_ + " device events: " + std::strerror(errno);
    return;
  }
  present_ = translator_.Scan();
}

UdevWatcher::~UdevWatcher() {
  if (monitor_ != nullptr) {
    ::udev_monitor_unref(monitor_);
  }
  if (udev_ != nullptr) {
    ::udev_unref(udev_);
  }
  if (wakeFd_ >= 0) {
    ::close(wakeFd_);
  }
}

bool UdevWatcher::Drain() {
  for (;;) {
    errno = 0;
    ::udev_device* device = ::udev_monitor_receive_device(monitor_);
    if (device == nullptr) {
      // EAGAIN: nothing more; ENOBUFS: the socket overflowed and events were lost. Anything
      // else was one message that did not pass (another subsystem, a malformed one).
      if (errno == ENOBUFS) {
        return false;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == 0) {
        return true;
      }
      continue;
    }
    const char* action = ::udev_device_get_action(device);
    const char* name = ::udev_device_get_sysname(device);
    if (action != nullptr && name != nullptr) {
      for (DeviceEvent& event : translator_.Translate(action, name)) {
        queued_.push_back(std::move(event));
      }
    }
    ::udev_device_unref(device);
  }
}

DeviceEvent UdevWatcher::Wait(Millis deadline) {
  if (!problem_.empty()) {
    return {DeviceEventKind::kUnavailable, {}, problem_};
  }
  for (;;) {
    std::uint64_t wakes = 0;
    if (::read(wakeFd_, &wakes, sizeof wakes) == static_cast<ssize_t>(sizeof wakes)) {
      return {DeviceEventKind::kWoken, {}, {}};
    }
    if (!queued_.empty()) {
      DeviceEvent event = std::move(queued_.front());
      queued_.pop_front();
      return event;
    }
    const Millis left = deadline - clock_.Now();
    // poll's time-out rounds up to whole milliseconds: it never ends before the deadline.
    const int timeout = left <= Millis(0) ? 0
                                          : static_cast<int>(std::min<Millis::rep>(
                                                left.count(), std::numeric_limits<int>::max()));
    pollfd fds[2] = {{::udev_monitor_get_fd(monitor_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) {
      return {DeviceEventKind::kUnavailable,
              {},
              std::string("waiting for device events failed: ") + std::strerror(errno)};
    }
    if (ready > 0 && (fds[0].revents & POLLIN) != 0 && !Drain()) {
      for (DeviceEvent& event : translator_.Resync()) {
        queued_.push_back(std::move(event));
      }
    }
    if (ready == 0 && timeout == 0 && queued_.empty()) {
      return {DeviceEventKind::kTimedOut, {}, {}};
    }
  }
}

void UdevWatcher::Wake() {
  if (wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
  }
}

}  // namespace flashlink
