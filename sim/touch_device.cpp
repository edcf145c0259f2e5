/*
 * Simulates a touch device that can leave its normal interfaces and come back as a bridge board in
 * IAP mode. Both sets of interfaces are registered at construction, and the switch only moves the
 * times at which the platform shows them. Output reports reach OnOutput(), which tracks the
 * unlock, performs the switch or sends an answer after the fault plan has had its say, while
 * Stalls() asks the same plan about writes. If a restart time is configured, the inner board calls
 * Restarted(), which brings the normal interfaces back. The switch and unlock state is guarded by
 * mutex_.
 */
#include "sim/touch_device.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "link/product_ids.h"
#include "sim/bridge_protocol.h"
#include "sim/descriptors.h"

namespace flashlink::sim {

namespace {

constexpr std::uint8_t kOutputReportId = 3;
constexpr std::uint8_t kInputReportId = 2;

// Without an explicit appearAt the interface is present from the moment of plugging in; the end is
// the unplugging time in either case.
InterfaceSpec Spec(const Placement& placement, std::string_view name, std::uint16_t vendorId,
                   std::uint16_t productId, std::vector<std::uint8_t> descriptor,
                   std::optional<Millis> appearAt = std::nullopt) {
  InterfaceSpec spec;
  spec.path = placement.pathPrefix + "/touch/" + std::string(name);
  spec.vendorId = vendorId;
  spec.productId = productId;
  spec.reportDescriptor = std::move(descriptor);
  spec.appearAt = appearAt.value_or(placement.pluggedAt);
  spec.vanishAt = placement.unpluggedAt;
  return spec;
}

// The index makes successive reports differ while the values stay in range: index 75 gives 5 in
// byte 2, 0x1B in byte 3 and 0x2B in byte 5, as 75 % 64 is 11.
std::vector<std::uint8_t> TouchReport(int index) {
  std::vector<std::uint8_t> report(8, 0);
  report[0] = 0x01;  // touch report ID
  report[1] = 0x01;  // tip switch
  report[2] = static_cast<std::uint8_t>(index % 10);
  report[3] = static_cast<std::uint8_t>(0x10 + index % 0x40);
  report[5] = static_cast<std::uint8_t>(0x20 + index % 0x40);
  return report;
}

}  // namespace

// The three normal ids may coincide: the combined layout uses one interface for all, the split
// layout three, and otherwise output and input share one. Later members read earlier ones (output_
// reads touch_, input_ reads output_, port_ reads input_), so their declaration order must be
// kept. The IAP board starts with an appearance time of Millis::max(), which keeps it absent until
// the switch.
TouchDevice::TouchDevice(SimulatedPlatform& platform, std::uint16_t vendorId, TouchConfig config,
                         std::vector<ChipConfig> chips, AnswerTiming timing,
                         std::shared_ptr<FaultPlan> faults, const Placement& placement)
    : platform_(platform),
      config_(config),
      placement_(placement),
      faults_(faults ? std::move(faults) : std::make_shared<FaultPlan>()),
      touch_(platform.AddInterface(
          config.layout == TouchLayout::kCombined
              ? Spec(placement, "hid", vendorId, config.productId,
                     TouchScreenWithVendorDescriptor(kOutputReportId, kInputReportId))
              : Spec(placement, "screen", vendorId, config.productId, TouchScreenDescriptor()))),
      output_(config.layout == TouchLayout::kCombined
                  ? touch_
                  : platform.AddInterface(
                        config.layout == TouchLayout::kSplit
                            ? Spec(placement, "vendor-out", vendorId, config.productId,
                                   VendorDescriptorWithIds(kOutputReportId, std::nullopt))
                            : Spec(placement, "vendor", vendorId, config.productId,
                                   VendorDescriptorWithIds(kOutputReportId, kInputReportId)))),
      input_(
          config.layout == TouchLayout::kSplit
              ? platform.AddInterface(Spec(placement, "vendor-in", vendorId, config.productId,
                                           VendorDescriptorWithIds(std::nullopt, kInputReportId)))
              : output_),
      iap_(std::make_unique<BridgeBoard>(platform,
                                         Spec(placement, "iap", vendorId, kIapProductId,
                                              VendorDescriptorWithoutIds(), Millis::max()),
                                         BridgeConfig{}, std::move(chips), timing, faults_,
                                         /*usbDevice=*/true)),
      port_(platform, input_, kInputReportId, timing),
      normalSince_(placement.pluggedAt) {
  platform_.SetOutputHandler(output_,
                             [this](std::span<const std::uint8_t> report) { OnOutput(report); });
  platform_.SetStallFilter(output_,
                           [this](std::span<const std::uint8_t> report) { return Stalls(report); });
  if (config_.restartAfter) {
    iap_->SetRestart(*config_.restartAfter, [this](Millis returnAt) { Restarted(returnAt); });
  }
}

void TouchDevice::Restarted(Millis returnAt) {
  MutexLock guard(mutex_);
  switchedAt_.reset();
  unlocked_ = false;
  // A later switch passes this time on as the start of the normal interfaces' presence, so it has
  // to follow each return. The device comes back locked.
  normalSince_ = returnAt;
  for (const InterfaceId id : {touch_, output_, input_}) {
    platform_.SetPresence(id, returnAt, placement_.unpluggedAt);
  }
}

// The platform's callbacks capture this and must not outlive the device.
TouchDevice::~TouchDevice() {
  platform_.SetOutputHandler(output_, nullptr);
  platform_.SetStallFilter(output_, nullptr);
}

std::optional<Millis> TouchDevice::SwitchedAt() const {
  MutexLock guard(mutex_);
  return switchedAt_;
}

bool TouchDevice::Stalls(std::span<const std::uint8_t> report) {
  return faults_->OnWrite(Classify(report), "");
}

void TouchDevice::OnOutput(std::span<const std::uint8_t> report) {
  MutexLock guard(mutex_);
  // The key comparison below starts at byte 3, so seven bytes leave room for four of key. After
  // the switch the normal interfaces take no more commands.
  if (report.size() < 7 || report[0] != kOutputReportId || switchedAt_) {
    return;
  }
  const Millis now = platform_.clock().Now();
  const Command command = Classify(report);
  // An unlock covers only the next command, whatever that is. After unlock, recalibrate, enter
  // IAP, the recalibration is answered but the switch does not happen; it needs an unlock of its
  // own.
  const bool unlocked = std::exchange(unlocked_, false);
  std::optional<Answer> answer;
  switch (command) {
    case Command::kUnlock:
      unlocked_ = true;
      break;
    case Command::kRecalibrate:
      if (unlocked) {
        answer = Answer{kRecalibrated, kRecalibrated, kRecalibrated, kRecalibrated};
      }
      break;
    case Command::kEnterIap:
      if (unlocked && std::equal(ENTER_IAP_KEY.begin(), ENTER_IAP_KEY.end(), report.begin() + 3)) {
        // The device drops off the bus at once and restarts in its boot loader.
        switchedAt_ = now;
        // The start of presence is kept and only the end moves to now. In layouts with shared ids
        // the same call is simply repeated.
        platform_.SetPresence(touch_, normalSince_, now);
        platform_.SetPresence(output_, normalSince_, now);
        platform_.SetPresence(input_, normalSince_, now);
        iap_->EnterIapAll();
        // With a returnAfter of 500 ms, a switch at 2000 ms leaves nothing on the bus until 2500
        // ms.
        iap_->AppearAt(now + config_.returnAfter);
        return;
      }
      break;
    default:
      break;
  }
  // The plan is asked even when the command has no answer, so a replacement can create one. A
  // replacement wins over a drop.
  const AnswerFate fate = faults_->OnSend(command, "");
  if (fate.replacement) {
    answer = fate.replacement;
  } else if (fate.drop) {
    answer.reset();
  }
  if (answer) {
    // The touch report is queued ahead of the answer with the same due time, so in the combined
    // layout a reader meets both on one interface and has to tell them apart by report ID.
    const Millis due = now + port_.latency();
    // The finger on the screen goes on reporting beside the answers.
    platform_.DeliverReport(touch_, TouchReport(touchReports_++), due);
    port_.Send(due, report[1], *answer);
  }
}

}  // namespace flashlink::sim
