#include "link/link_environment.h"

#include <utility>

#include "link/hidraw_platform.h"

namespace flashlink {

namespace {

LinkEnvironment& Storage() {
  static LinkEnvironment environment;
  return environment;
}

}  // namespace

LinkEnvironment& CurrentLinkEnvironment() {
  LinkEnvironment& environment = Storage();
  if (!environment.platform) {
    environment.platform = std::make_shared<HidrawPlatform>();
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
