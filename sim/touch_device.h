// A USB touch device. In its normal mode it shows a product ID of its own with a touch
// interface (touch reports, ID 1) and its programming reports: output report 3 and input
// report 2, on one interface or split over two, or in a collection of the touch screen's
// own interface after its touch collections. There it knows three chip words:
// UNLOCK_KEY; then ENTER_IAP_KEY, which switches it to its IAP mode; or then the ReK word,
// answered 66 66 66 66 in input report 2. The switch takes the normal interfaces away at
// once and brings the device back `returnAfter` later as product ID 0x0b (no report IDs,
// 65-byte reports), with every chip in its boot loader, speaking the bridge board's
// protocol with report ID 0. It stays in IAP mode from then on, unless `restartAfter` makes
// the end of an update restart it in its normal mode.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/annotated_mutex.h"
#include "sim/bridge_board.h"
#include "sim/chip.h"
#include "sim/faults.h"
#include "sim/simulated_platform.h"

namespace flashlink::sim {

// Where a touch device in its normal mode keeps its reports.
enum class TouchLayout {
  kOne,       // the touch screen on one interface, output report 3 and input report 2 on another
  kSplit,     // the touch screen on one interface, report 3 and report 2 on one each
  kCombined,  // one interface: the touch screen's collections first, then the vendor's
};

struct TouchConfig {
  std::uint16_t productId = 0x0C10;
  TouchLayout layout = TouchLayout::kOne;
  // From the switch until the device shows up again as product ID 0x0b.
  Millis returnAfter{1500};
  // When set, the report that ends an update (INTERFACE_SELECT with nothing) restarts the
  // device in IAP mode: it leaves the bus and comes back in its normal mode this much later.
  // Unset: it stays in IAP mode.
  std::optional<Millis> restartAfter;
};

class TouchDevice {
 public:
  // Its interfaces are "<prefix>/touch/...", plugged in and taken away as `placement` says.
  TouchDevice(SimulatedPlatform& platform, std::uint16_t vendorId, TouchConfig config,
              std::vector<ChipConfig> chips, AnswerTiming timing, std::shared_ptr<FaultPlan> faults,
              const Placement& placement = {});
  ~TouchDevice();

  TouchDevice(const TouchDevice&) = delete;
  TouchDevice& operator=(const TouchDevice&) = delete;

  // The device in IAP mode, with the chips.
  BridgeBoard& iap() { return *iap_; }
  const BridgeBoard& iap() const { return *iap_; }
  InterfaceId touchInterface() const { return touch_; }
  InterfaceId outputInterface() const { return output_; }
  InterfaceId inputInterface() const { return input_; }
  std::optional<Millis> SwitchedAt() const;

 private:
  void OnOutput(std::span<const std::uint8_t> report);
  bool Stalls(std::span<const std::uint8_t> report);
  // The device restarted from its IAP mode: its normal interfaces are back at `returnAt`.
  void Restarted(Millis returnAt);

  SimulatedPlatform& platform_;
  const TouchConfig config_;
  const Placement placement_;
  const std::shared_ptr<FaultPlan> faults_;
  InterfaceId touch_ = 0;
  InterfaceId output_ = 0;
  InterfaceId input_ = 0;
  std::unique_ptr<BridgeBoard> iap_;

  mutable Mutex mutex_;
  AnswerPort port_ FL_GUARDED_BY(mutex_);
  bool unlocked_ FL_GUARDED_BY(mutex_) = false;
  std::optional<Millis> switchedAt_ FL_GUARDED_BY(mutex_);
  // Since when the normal mode's interfaces are there (its plugging in, or its restart).
  Millis normalSince_ FL_GUARDED_BY(mutex_);
  int touchReports_ FL_GUARDED_BY(mutex_) = 0;
};

}  // namespace flashlink::sim
