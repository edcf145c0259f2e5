#include "app/station/unit_guard.h"

#include <algorithm>
#include <limits>

namespace burnbox {

namespace {

constexpr std::int64_t kOpen = std::numeric_limits<std::int64_t>::max();

bool Programming(Phase phase) {
  return phase != Phase::kRecalibration;
}

std::string PhaseWords(Phase phase) {
  switch (phase) {
    case Phase::kBootCode:
      return "boot-code phase";
    case Phase::kFirmware:
      return "firmware phase";
    case Phase::kRecalibration:
      return "recalibration";
  }
  return "phase";
}

}  // namespace

std::string DescribeUnitDevice(const UnitDevice& device) {
  std::string text;
  if (!device.port.empty()) {
    text = "USB port " + device.port;
  }
  if (!device.serial.empty()) {
    text += (text.empty() ? "serial number " : ", serial number ") + device.serial;
  }
  if (text.empty()) {
    text = device.node.empty() ? "where it was" : "device node " + device.node;
  }
  return text;
}

UnitGuard::UnitGuard(UnitWatch* watch, const UnitDevice* loopUnit, bool touchDevice,
                     UpdateView& view)
    : watch_(watch), touchDevice_(touchDevice), view_(view) {
  if (loopUnit != nullptr) {
    loopUnit_ = *loopUnit;
  }
  if (watch_ == nullptr && loopUnit == nullptr) {
    // A single run watches for itself where the system tells removals; elsewhere each
    // connect is held to the unit's device all the same.
    own_ = std::make_unique<UnitWatch>(std::string(), kBounceMs);
    if (!own_->Start()) {
      own_.reset();
    }
  }
}

UnitGuard::~UnitGuard() {
  if (device_) {
    static_cast<void>(FlashlinkHoldDevice(nullptr));
  }
}

bool UnitGuard::IsUnitDevice(const UnitWatch::Event& event) const {
  const std::string key = UnitKey(event.node, event.serial, event.port);
  return (device_ && key == UnitKey(device_->node, device_->serial, device_->port)) ||
         (loopUnit_ && key == UnitKey(loopUnit_->node, loopUnit_->serial, loopUnit_->port));
}

bool UnitGuard::RunCaused(std::int64_t atMs) const {
  return touchDevice_ && runRemovalsLeft_ > 0 &&
         (phaseRunning_ || atMs <= phaseDoneAt_ + kRestartSlackMs);
}

void UnitGuard::Lose(std::int64_t atMs) {
  if (lostAt_) {
    return;
  }
  lostAt_ = atMs;
  if (watch_ != nullptr && loopUnit_) {
    // The unit ended by going away: whatever comes next, the same board too, is a new one.
    watch_->Release(*loopUnit_);
  }
}

void UnitGuard::Drain() {
  UnitWatch* watch = Watch();
  if (watch == nullptr) {
    return;
  }
  for (;;) {
    if (!watch->Next(0)) {
      // The watch tells nothing any more: the connects are still held to the unit's device
      // (a loop learns of it at its own next look).
      watch_ = nullptr;
      own_.reset();
      return;
    }
    const UnitWatch::Event& event = watch->LastEvent();
    if (event.kind == kFlashlinkDeviceRemoved && IsUnitDevice(event) && !awaySince_) {
      // One removal per departure: the device's other interfaces go with it.
      if (RunCaused(event.timeMs)) {
        --runRemovalsLeft_;
        awaySince_ = event.timeMs;
      } else {
        Lose(event.timeMs);
      }
    } else if (event.kind == kFlashlinkDeviceArrived && IsUnitDevice(event)) {
      awaySince_.reset();  // back
    }
    if (event.kind == kFlashlinkWatchTimedOut) {
      break;  // nothing more is due by now
    }
  }
  if (awaySince_ && watch->Now() > *awaySince_ + kRunRemovalWaitMs) {
    Lose(watch->Now());  // it did not come back in time
  }
}

ResultCode UnitGuard::EndUnit(const std::string& when) {
  if (!said_) {
    said_ = true;
    const UnitDevice& device = device_ ? *device_ : loopUnit_.value_or(UnitDevice{});
    const std::string text = "The unit's device (" + DescribeUnitDevice(device) + ") went away " +
                             when +
                             ": the unit ends here, and what comes in its place is another unit";
    view_.LibraryMessage(text.c_str(), kMessageError);
  }
  return kResultNotUnitDevice;
}

ResultCode UnitGuard::BeforeConnect(Phase phase) {
  Drain();
  if (lostAt_) {
    return EndUnit("before the " + PhaseWords(phase));
  }
  if (touchDevice_ && Programming(phase)) {
    // The library switches the touch device into its IAP mode in this phase (it leaves the
    // bus and comes back under 0x0b), and it restarts after the phase's last report.
    runRemovalsLeft_ = 2;
    phaseRunning_ = true;
    if (watch_ != nullptr && loopUnit_) {
      watch_->ExpectReturn(*loopUnit_, kOpen, kRunRemovalWaitMs);
    }
  }
  return kResultOk;
}

ResultCode UnitGuard::Connected() {
  Drain();
  if (lostAt_) {
    return EndUnit("before its phase could start");
  }
  if (!device_) {
    // The unit's first connect fixes its device; every later connect is held to it.
    FlashlinkDevice opened{};
    opened.size = static_cast<std::int32_t>(sizeof opened);
    if (FlashlinkConnectedDevice(&opened) == 1) {
      device_ =
          UnitDevice{loopUnit_ ? loopUnit_->number : 0, opened.node, opened.serial, opened.port};
      static_cast<void>(FlashlinkHoldDevice(&opened));
    }
  }
  return kResultOk;
}

ResultCode UnitGuard::PhaseDone(Phase phase, ResultCode result) {
  Drain();
  if (phaseRunning_) {
    // The touch device may still be restarting, or about to.
    phaseRunning_ = false;
    phaseDoneAt_ = Watch() != nullptr ? Watch()->Now() : 0;
    if (watch_ != nullptr && loopUnit_) {
      watch_->ExpectReturn(*loopUnit_, phaseDoneAt_ + kRestartSlackMs, kRunRemovalWaitMs);
    }
  }
  if (lostAt_ && result > 0) {
    return EndUnit("during the " + PhaseWords(phase));
  }
  // A phase that failed already keeps its own result: the library said what went wrong.
  return result;
}

ResultCode UnitGuard::Wait(std::chrono::milliseconds wait,
                           const std::function<void(std::chrono::milliseconds)>& pause,
                           const std::function<bool()>& stopping) {
  if (Watch() == nullptr) {
    pause(wait);
    return kResultOk;
  }
  while (wait > std::chrono::milliseconds(0) && !stopping()) {
    const std::chrono::milliseconds slice = std::min(wait, kGuardSlice);
    pause(slice);
    wait -= slice;
    Drain();
    if (lostAt_) {
      return EndUnit("between its phases");
    }
  }
  return kResultOk;
}

}  // namespace burnbox
