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

// The installed environment. At first use, when nothing was installed, the chooser's
// environment; without a chooser (or where it leaves a part out) the operating system's
// backend (hidraw; the Win32 HID calls on Windows) and the steady clock.
LinkEnvironment& CurrentLinkEnvironment();

// Makes the choice at first use rather than at load, so that a program may still set the
// variables that the choice reads (FLASHLINK_SIMULATE) before it uses the library. The
// chooser runs once.
using EnvironmentChooser = LinkEnvironment (*)();
void SetEnvironmentChooser(EnvironmentChooser chooser);

// A plain pause on the installed clock.
void Pause(Millis duration);

// Library-internal. Call only while the link is not connected.
void InstallLinkEnvironment(std::shared_ptr<HidPlatform> platform, std::shared_ptr<Clock> clock);

}  // namespace flashlink
