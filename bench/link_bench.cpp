// Real time taken by the link's longest waits on the virtual clock, and by one
// write-and-answer round trip through the simulated bus.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "link/build_settings.h"
#include "link/hid_link.h"
#include "sim/descriptors.h"
#include "sim/simulated_platform.h"

namespace flashlink {
namespace {

// The link the benchmark speaks through.
HidLink& TestLink() {
  static HidLink link;
  return link;
}

struct ConnectedBridge {
  ConnectedBridge() {
    clock = std::make_shared<VirtualClock>();
    platform = std::make_shared<sim::SimulatedPlatform>(clock);
    sim::InterfaceSpec spec;
    spec.path = "/dev/hidraw0";
    spec.vendorId = build::kVendorId;
    spec.productId = kIapProductId;
    spec.reportDescriptor = sim::VendorDescriptorWithoutIds();
    bridge = platform->AddInterface(std::move(spec));
    TestLink().Install(platform, clock);
    TestLink().Connect(kIapProductId);
  }
  ~ConnectedBridge() {
    TestLink().Shutdown();
    TestLink().Install(nullptr, nullptr);
  }
  std::shared_ptr<VirtualClock> clock;
  std::shared_ptr<sim::SimulatedPlatform> platform;
  sim::InterfaceId bridge = 0;
};

// The hello wait: 6000 ms of virtual time with nothing coming.
void BM_VirtualHelloTimeout(benchmark::State& state) {
  ConnectedBridge link;
  std::array<std::uint8_t, 10> answer{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(TestLink().Wait(6000, answer.data(), 10));
  }
}
BENCHMARK(BM_VirtualHelloTimeout)->Unit(benchmark::kMillisecond);

// A report written and its answer taken, the unit of every page transfer.
void BM_VirtualRoundTrip(benchmark::State& state) {
  ConnectedBridge link;
  link.platform->SetOutputHandler(link.bridge, [&link](std::span<const std::uint8_t> report) {
    std::vector<std::uint8_t> answer(65, 0);
    answer[2] = report[1] == 0x22 ? 0xFA : 0xAA;
    link.platform->DeliverReport(link.bridge, answer, link.clock->Now() + Millis(1));
  });
  std::vector<std::uint8_t> report(65, 0);
  report[1] = 0x22;
  std::array<std::uint8_t, 10> answer{};
  for (auto _ : state) {
    TestLink().Write(report);
    benchmark::DoNotOptimize(TestLink().Wait(1000, answer.data(), 10));
  }
}
BENCHMARK(BM_VirtualRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace flashlink

BENCHMARK_MAIN();
