// The process-wide platform and clock that the link uses. Chosen once when the library
// loads; tests install a simulator and a virtual clock instead.
#pragma once

#include <memory>

#include "link/clock.h"
#include "link/hid_platform.h"

namespace flashlink {

struct LinkEnvironment {
  std::shared_ptr<HidPlatform> platform;
  std::shared_ptr<Clock> clock;
};

// The installed environment; the system's HID backend (hidraw; the Win32 HID calls on
// Windows) and the steady clock until something else is installed.
LinkEnvironment& CurrentLinkEnvironment();

// A plain pause on the installed clock; while the link is connected it ends early when the
// device goes away.
void Pause(Millis duration);

// Library-internal. Call only while the link is not connected.
void InstallLinkEnvironment(std::shared_ptr<HidPlatform> platform, std::shared_ptr<Clock> clock);

}  // namespace flashlink
