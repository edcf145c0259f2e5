// One unit, one device: the unit's first connect fixes its device (its USB port, and its
// serial number when it has one), and the library holds every later connect of the unit, the
// touch device's return in IAP mode included, to that device. Where the device watch runs
// (the loop's, or one of the unit's own in a single run), a removal of the unit's device that
// its run did not cause ends the unit at once: in a wait, between phases, or when the phase
// it happened in is over. The removals a run causes itself are a USB touch device's, two in
// each programming phase: its switch into IAP mode, and its restart after the phase's last
// report (at the latest kRestartSlackMs after the phase's end); each time it must be back
// within kRunRemovalWaitMs. Nothing else joins a removal to the unit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Flashlink.h"
#include "app/run/update_view.h"
#include "app/run/update_worker.h"
#include "app/station/unit_watch.h"

namespace burnbox {

// How long a touch device may be away after the moment its run took it off the bus: the
// library's wait for its return under the IAP product ID (2 s, then five tries a second
// apart).
inline constexpr std::int64_t kRunRemovalWaitMs = 7000;

// How long after a programming phase's end a touch device may still leave for its restart.
inline constexpr std::int64_t kRestartSlackMs = 1000;

// The longest slice of a worker's wait between two looks at the watch.
inline constexpr std::chrono::milliseconds kGuardSlice{100};

class UnitGuard final : public PhaseDevice {
 public:
  // `watch`: the loop's, running (null: none). `loopUnit`: the loop's unit; null for a single
  // run, which starts a watch of its own when it can. `touchDevice`: the unit is a
  // USB touch device that the library switches into IAP mode (it leaves the bus itself).
  // `view`: where the guard says why it ended the unit.
  UnitGuard(UnitWatch* watch, const UnitDevice* loopUnit, bool touchDevice, UpdateView& view);
  // Ends the library's hold on the unit's device.
  ~UnitGuard() override;
  UnitGuard(const UnitGuard&) = delete;
  UnitGuard& operator=(const UnitGuard&) = delete;

  ResultCode BeforeConnect(Phase phase) override;
  ResultCode Connected() override;
  ResultCode PhaseDone(Phase phase, ResultCode result) override;
  ResultCode Wait(std::chrono::milliseconds wait,
                  const std::function<void(std::chrono::milliseconds)>& pause,
                  const std::function<bool()>& stopping) override;

  // True once the unit's device went away while no removal was expected.
  bool Lost() const { return lostAt_.has_value(); }

 private:
  // Takes in what the watch tells by now.
  void Drain();
  // The watch the guard reads: the loop's or its own; null for none.
  UnitWatch* Watch() const { return watch_ != nullptr ? watch_ : own_.get(); }
  bool IsUnitDevice(const UnitWatch::Event& event) const;
  // The unit's device left at `atMs`: whether its run took it away.
  bool RunCaused(std::int64_t atMs) const;
  void Lose(std::int64_t atMs);
  // The unit ends: says why (once) and gives kResultNotUnitDevice.
  ResultCode EndUnit(const std::string& when);

  UnitWatch* watch_;
  std::unique_ptr<UnitWatch> own_;
  std::optional<UnitDevice> loopUnit_;
  std::optional<UnitDevice> device_;  // as the first connect opened it
  bool touchDevice_;
  UpdateView& view_;
  // The removals the running programming phase may still cause; whether it runs, and when
  // the last one ended (the library's clock).
  int runRemovalsLeft_ = 0;
  bool phaseRunning_ = false;
  std::int64_t phaseDoneAt_ = 0;
  // Since when the unit's device is away, after a removal its run caused.
  std::optional<std::int64_t> awaySince_;
  std::optional<std::int64_t> lostAt_;
  bool said_ = false;
};

// "USB port 1-1.4, serial number A1B2": where a unit's device sits, as far as it is known.
std::string DescribeUnitDevice(const UnitDevice& device);

}  // namespace burnbox
