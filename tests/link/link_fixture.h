// A link on the virtual clock with simulated interfaces that a test scripts by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/build_settings.h"
#include "link/hid_link.h"
#include "sim/descriptors.h"
#include "sim/simulated_platform.h"
#include "tests/support/simulated_link.h"

namespace flashlink::testing {

class LinkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<VirtualClock>();
    platform_ = std::make_shared<sim::SimulatedPlatform>(clock_);
    UseSimulatedLink(platform_, clock_);
  }

  void TearDown() override { ReleaseSimulatedLink(); }

  // Adds an interface whose output reports are recorded in written_[id].
  sim::InterfaceId AddInterface(std::uint16_t productId, std::vector<std::uint8_t> descriptor,
                                std::uint16_t vendorId = build::kVendorId) {
    const int number = static_cast<int>(written_.size());
    sim::InterfaceSpec spec;
    spec.path = "/dev/hidraw" + std::to_string(number);
    spec.vendorId = vendorId;
    spec.productId = productId;
    spec.reportDescriptor = std::move(descriptor);
    const sim::InterfaceId id = platform_->AddInterface(std::move(spec));
    written_[id];
    platform_->SetOutputHandler(id, [this, id](std::span<const std::uint8_t> report) {
      written_[id].emplace_back(report.begin(), report.end());
    });
    return id;
  }
  sim::InterfaceId AddBridge(std::uint16_t productId = kIapProductId) {
    return AddInterface(productId, sim::VendorDescriptorWithoutIds());
  }

  // A report of the link's input length with the given leading bytes.
  static std::vector<std::uint8_t> InputReport(std::initializer_list<std::uint8_t> head) {
    std::vector<std::uint8_t> report(head);
    report.resize(65, 0);
    return report;
  }

  Millis Now() const { return clock_->Now(); }

  std::shared_ptr<VirtualClock> clock_;
  std::shared_ptr<sim::SimulatedPlatform> platform_;
  std::map<sim::InterfaceId, std::vector<std::vector<std::uint8_t>>> written_;
};

}  // namespace flashlink::testing
