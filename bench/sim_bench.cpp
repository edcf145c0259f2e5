// Real time taken by simulated exchanges on the virtual clock: the configuration of a
// bridge whose hello never comes (the library's 6000 ms wait), and one page programmed
// into a chip (select, three chunks, write page, feedback read).
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string_view>

#include "engines/bridge_commands.h"
#include "link/hid_link.h"
#include "sim/chip.h"
#include "sim/scenario.h"

namespace flashlink {
namespace {

// The link the benchmark speaks through.
HidLink& TestLink() {
  static HidLink link;
  return link;
}

constexpr std::string_view kScenario = R"(
[scenario]
device = bridge
[master]
address = 0x20
boots_to = iap
[fault]
kind = drop
command = hello
count = 0
)";

struct SimulatedBridge {
  SimulatedBridge() {
    clock = std::make_shared<VirtualClock>();
    simulation = sim::Simulation::FromText(kScenario, clock).simulation;
    TestLink().Install(simulation->platform(), clock);
    TestLink().Connect(kIapProductId);
  }
  ~SimulatedBridge() {
    TestLink().Shutdown();
    TestLink().Flush();
    TestLink().Install(nullptr, nullptr);
  }
  std::shared_ptr<VirtualClock> clock;
  std::unique_ptr<sim::Simulation> simulation;
};

void Send(const BridgeReport& report) {
  TestLink().Write(report.Bytes());
}

void BM_SimulatedHelloTimeout(benchmark::State& state) {
  SimulatedBridge bridge;
  const ReportShape shape = ShapeOf(TestLink());
  std::array<std::uint8_t, 10> answer{};
  for (auto _ : state) {
    Send(MakeCommand(shape, POWER, std::array<std::uint8_t, 4>{0, 0, 0, 0xA2}));
    Send(MakeCommand(shape, BUS_SETUP, std::array<std::uint8_t, 4>{0x28, 0, 0, 0}));
    benchmark::DoNotOptimize(TestLink().Wait(6000, answer.data(), 10));
  }
  // Virtual time per exchange, beside its real time.
  state.counters["virtual_ms"] = benchmark::Counter(
      static_cast<double>(bridge.clock->Now().count()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SimulatedHelloTimeout)->Unit(benchmark::kMillisecond);

void BM_SimulatedPage(benchmark::State& state) {
  SimulatedBridge bridge;
  const ReportShape shape = ShapeOf(TestLink());
  sim::Page page{};
  page[kPageSize - 2] = 0;  // address 0, data 0: the checksum is 0
  std::array<std::uint8_t, 10> answer{};
  for (auto _ : state) {
    Send(MakeSelectTarget(shape, 0x20));
    for (const PageChunk& chunk : PageChunks(shape.length)) {
      Send(MakePageData(shape, page, chunk.offset, chunk.count));
    }
    Send(MakeCommand(shape, WRITE_PAGE));
    TestLink().Wait(1000, answer.data(), 10);
    Send(MakeChipRead(shape, 2));
    benchmark::DoNotOptimize(TestLink().Wait(1000, answer.data(), 10));
  }
}
BENCHMARK(BM_SimulatedPage)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace flashlink

BENCHMARK_MAIN();
