// A link on the virtual clock in front of a simulation loaded from scenario text.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "engines/bridge_commands.h"
#include "link/hid_link.h"
#include "sim/chip.h"
#include "sim/scenario.h"
#include "tests/support/simulated_link.h"

namespace flashlink::testing {

using Answer10 = std::array<std::uint8_t, 10>;

// A page with a good checksum: address word, 64 data words made from `seed`, checksum.
inline sim::Page MakePage(std::uint16_t address, std::uint8_t seed) {
  sim::Page page{};
  page[0] = static_cast<std::uint8_t>(address & 0xFF);
  page[1] = static_cast<std::uint8_t>(address >> 8);
  for (std::size_t i = 2; i < kPageSize - 2; ++i) {
    page[i] = static_cast<std::uint8_t>(seed + i);
  }
  const std::uint16_t sum = sim::PageChecksum(page);
  page[kPageSize - 2] = static_cast<std::uint8_t>(sum & 0xFF);
  page[kPageSize - 1] = static_cast<std::uint8_t>(sum >> 8);
  return page;
}

class SimFixture : public ::testing::Test {
 protected:
  void Start(std::string_view scenario) {
    clock_ = std::make_shared<VirtualClock>();
    sim_ = StartSimulation(scenario, clock_);
    ASSERT_TRUE(sim_);
  }

  void TearDown() override {
    ReleaseSimulatedLink();
    sim_.reset();
  }

  static ReportShape Shape() { return ShapeOf(TestLink()); }
  Millis Now() const { return clock_->Now(); }

  static bool Send(const BridgeReport& report) { return TestLink().Write(report.Bytes()); }
  static std::optional<Answer10> Wait(int timeoutMs = 1000) {
    Answer10 answer{};
    if (TestLink().Wait(timeoutMs, answer.data(), static_cast<int>(answer.size()))) {
      return std::nullopt;
    }
    return answer;
  }
  // A2 of the answer to `report`; nullopt when none comes within the time-out.
  static std::optional<std::uint8_t> Ask(const BridgeReport& report, int timeoutMs = 1000) {
    if (!Send(report)) {
      return std::nullopt;
    }
    const std::optional<Answer10> answer = Wait(timeoutMs);
    return answer ? std::optional((*answer)[2]) : std::nullopt;
  }

  // The page in its chunks, leaving out chunk `skip` when given.
  static void StagePage(std::span<const std::uint8_t> page,
                        std::optional<std::size_t> skip = std::nullopt) {
    const std::vector<PageChunk> chunks = PageChunks(TestLink().OutputReportLength());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (i != skip) {
        ASSERT_TRUE(Send(MakePageData(Shape(), page, chunks[i].offset, chunks[i].count)));
      }
    }
  }

  std::shared_ptr<VirtualClock> clock_;
  std::unique_ptr<sim::Simulation> sim_;
};

}  // namespace flashlink::testing
