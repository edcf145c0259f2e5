#include "link/link_environment.h"

#include <utility>

#ifdef _WIN32
#include "link/win32_hid_platform.h"
#else
#include "link/hidraw_platform.h"
#endif

namespace flashlink {

namespace {

LinkEnvironment& Storage() {
  static LinkEnvironment environment;
  return environment;
}

EnvironmentChooser& Chooser() {
  static EnvironmentChooser chooser = nullptr;
  return chooser;
}

std::shared_ptr<HidPlatform> SystemPlatform() {
#ifdef _WIN32
  return std::make_shared<Win32HidPlatform>();
#else
  return std::make_shared<HidrawPlatform>();
#endif
}

}  // namespace

void SetEnvironmentChooser(EnvironmentChooser chooser) {
  Chooser() = chooser;
}

LinkEnvironment& CurrentLinkEnvironment() {
  LinkEnvironment& environment = Storage();
  if (!environment.platform && Chooser() != nullptr) {
    environment = std::exchange(Chooser(), nullptr)();
  }
  if (!environment.platform) {
    environment.platform = SystemPlatform();
  }
  if (!environment.clock) {
    environment.clock = std::make_shared<SteadyClock>();
  }
  return environment;
}

void Pause(Millis duration) {
  if (duration > Millis(0)) {
    CurrentLinkEnvironment().clock->Sleep(duration);
  }
}

void InstallLinkEnvironment(std::shared_ptr<HidPlatform> platform, std::shared_ptr<Clock> clock) {
  LinkEnvironment& environment = Storage();
  environment.platform = std::move(platform);
  environment.clock = std::move(clock);
}

}  // namespace flashlink
