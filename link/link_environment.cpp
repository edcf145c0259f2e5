#include "link/link_environment.h"

#include <utility>

#include "link/hid_link.h"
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

}  // namespace

LinkEnvironment& CurrentLinkEnvironment() {
  LinkEnvironment& environment = Storage();
  if (!environment.platform) {
#ifdef _WIN32
    environment.platform = std::make_shared<Win32HidPlatform>();
#else
    environment.platform = std::make_shared<HidrawPlatform>();
#endif
  }
  if (!environment.clock) {
    environment.clock = std::make_shared<SteadyClock>();
  }
  return environment;
}

void Pause(Millis duration) {
  if (duration <= Millis(0)) {
    return;
  }
  Clock& clock = *CurrentLinkEnvironment().clock;
  const HidLink& link = Link();
  if (!link.connected) {
    clock.Sleep(duration);
    return;
  }
  // A pause gives the connected device time; once it has gone nothing can come of the
  // rest, so the pause ends then and the next step fails at once.
  Queue().PauseUnless(clock, duration, [&link] { return link.deviceGone.load(); });
}

void InstallLinkEnvironment(std::shared_ptr<HidPlatform> platform, std::shared_ptr<Clock> clock) {
  LinkEnvironment& environment = Storage();
  environment.platform = std::move(platform);
  environment.clock = std::move(clock);
}

}  // namespace flashlink
