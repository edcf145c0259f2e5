// The figures of a station's run, printed (not asserted): a full SPI update of three chips
// on the real clock against a simulated bridge board that answers at once.
//   1. run time over the sum of the pauses the library asked for (each at its nominal
//      length), and how long the pauses really took;
//   2. the process's CPU time per second of that run;
//   3. the library's cost per page (pauses taking no time) against a bare loop that
//      writes the same reports and takes the same answers on the same HID seam;
//   4. four such runs in four processes at once against one alone: wall time ratio.
// Usage: station_bench [--pages N] [--processes N] [--skip-parallel]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Flashlink.h"
#include "library/library_state.h"
#include "link/clock.h"
#include "link/hid_link.h"
#include "sim/firmware_generator.h"
#include "sim/scenario.h"

namespace flashlink {
namespace {

using Seconds = std::chrono::duration<double>;

// The bridge board on SPI with three chips that answer at once: no latency, no hello
// delay, no programming time. What is left of a run is the library's pauses and its own
// work.
constexpr char kScenario[] = R"(
[scenario]
device = bridge
latency_ms = 0
[bridge]
bus = spi
enters_iap = yes
hello_ms = 0
[master]
address = 0x20
run_iap_answer = fa
needs_run_iap = yes
[slave1]
address = 0x22
run_iap_answer = fa
[slave2]
address = 0x24
run_iap_answer = fa
)";

// Passes everything to `inner` and adds up the pauses: their nominal lengths and the time
// they really took.
class MeasuringClock final : public Clock {
 public:
  explicit MeasuringClock(std::shared_ptr<Clock> inner) : inner_(std::move(inner)) {}
  Millis Now() const override { return inner_->Now(); }
  void Sleep(Millis duration) override {
    const auto start = std::chrono::steady_clock::now();
    inner_->Sleep(duration);
    Record(duration, std::chrono::steady_clock::now() - start);
  }
  bool PauseUnless(MutexLock& lock, std::condition_variable& signal, Millis duration,
                   const std::function<bool()>& stop) override {
    const auto start = std::chrono::steady_clock::now();
    const bool full = inner_->PauseUnless(lock, signal, duration, stop);
    Record(duration, std::chrono::steady_clock::now() - start);
    return full;
  }
  bool WaitRound(MutexLock& lock, std::condition_variable& signal, TimedWait& wait) override {
    return inner_->WaitRound(lock, signal, wait);
  }
  bool DeviceWaitRound(MutexLock& lock, std::condition_variable& signal,
                       std::optional<Millis> due) override {
    return inner_->DeviceWaitRound(lock, signal, due);
  }

  void Record(Millis nominal, std::chrono::steady_clock::duration took) {
    const auto tookNs = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    nominal_ += nominal.count();
    taken_ += tookNs;
    ++count_;
    MutexLock lock(oversleepMutex_);
    oversleepNs_.push_back(tookNs - std::chrono::nanoseconds(nominal).count());
  }

  // The oversleep of the pauses at `fraction` of their sorted list (0.5: the median), in us.
  double OversleepAt(double fraction) {
    MutexLock lock(oversleepMutex_);
    if (oversleepNs_.empty()) {
      return 0;
    }
    std::vector<long long> sorted = oversleepNs_;
    std::sort(sorted.begin(), sorted.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return static_cast<double>(sorted[index]) / 1e3;
  }

  double NominalSeconds() const { return static_cast<double>(nominal_.load()) / 1e3; }
  double TakenSeconds() const { return static_cast<double>(taken_.load()) / 1e9; }
  long Count() const { return count_.load(); }

 private:
  std::shared_ptr<Clock> inner_;
  std::atomic<long long> nominal_{0};  // ms
  std::atomic<long long> taken_{0};    // ns
  std::atomic<long> count_{0};
  Mutex oversleepMutex_;
  std::vector<long long> oversleepNs_ FL_GUARDED_BY(oversleepMutex_);
};

// The steady clock whose pauses take no time: what the library costs besides them.
class NoPauseClock final : public Clock {
 public:
  Millis Now() const override { return steady_.Now(); }
  void Sleep(Millis /*duration*/) override {}
  bool PauseUnless(MutexLock& /*lock*/, std::condition_variable& /*signal*/, Millis /*duration*/,
                   const std::function<bool()>& stop) override {
    return !stop();
  }
  bool WaitRound(MutexLock& lock, std::condition_variable& signal, TimedWait& wait) override {
    return steady_.WaitRound(lock, signal, wait);
  }
  bool DeviceWaitRound(MutexLock& lock, std::condition_variable& signal,
                       std::optional<Millis> due) override {
    return steady_.DeviceWaitRound(lock, signal, due);
  }

 private:
  SteadyClock steady_;
};

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::filesystem::path FirmwareFile(int pages) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("station-bench-" + std::to_string(::getpid()) + "-" + std::to_string(pages) + ".bin");
  if (!std::filesystem::exists(file)) {
    sim::WriteFile(file.string(), sim::GenerateFirmware(pages, 0, 7));
  }
  return file;
}

struct RunFigures {
  ResultCode result = 0;
  double wall = 0;  // s
  double cpu = 0;   // s
  std::vector<std::string> transcript;
};

// One SPI firmware phase of three chips, as the update program runs it.
RunFigures RunSpi(const std::shared_ptr<Clock>& clock, int pages, bool keepTranscript) {
  sim::LoadedSimulation loaded = sim::Simulation::FromText(kScenario, clock);
  if (!loaded.simulation) {
    std::fprintf(stderr, "scenario: %s\n", loaded.error.c_str());
    std::exit(1);
  }
  if (keepTranscript) {
    loaded.simulation->KeepTranscript();
  }
  LibraryLink().Install(loaded.simulation->platform(), clock);
  CIIapParam param;
  param.viaBridge = true;
  param.interfaceType = 3;
  param.masterAddr = 0x20;
  param.slave1Addr = 0x22;
  param.slave2Addr = 0x24;
  std::snprintf(param.filePath, sizeof param.filePath, "%s", FirmwareFile(pages).c_str());

  RunFigures figures;
  const double cpuStart = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  {
    CFlashlink library;
    library.SetParams(&param);
    figures.result = library.Connect();
    if (figures.result > 0) {
      library.ConfigureTarvoBridge();
      figures.result = library.Execute();
      library.UnConfigureTarvoBridge();
      library.disconnect();
    }
  }
  figures.wall = Seconds(std::chrono::steady_clock::now() - start).count();
  figures.cpu = CpuSeconds() - cpuStart;
  if (keepTranscript) {
    figures.transcript = loaded.simulation->TranscriptLines();
  }
  LibraryLink().Shutdown();
  LibraryLink().Flush();
  LibraryLink().Install(nullptr, nullptr);
  ResetLibraryState();
  return figures;
}

std::vector<std::uint8_t> Bytes(std::istringstream& in) {
  std::vector<std::uint8_t> bytes;
  std::string hex;
  while (in >> hex) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
  }
  return bytes;
}

// The same reports written, and the same answers read, straight through the seam: no
// engine, no link, no reader thread, no queue.
double BareLoop(const std::vector<std::string>& transcript) {
  auto clock = std::make_shared<NoPauseClock>();
  sim::LoadedSimulation loaded = sim::Simulation::FromText(kScenario, clock);
  HidPlatform& platform = *loaded.simulation->platform();
  std::vector<std::pair<bool, std::vector<std::uint8_t>>> steps;
  for (const std::string& line : transcript) {
    std::istringstream in(line);
    long long when = 0;
    std::string direction;
    in >> when >> direction;
    steps.emplace_back(direction == "out", Bytes(in));
  }
  const std::string path = platform.ListInterfaces()->front();
  const HidHandle read = platform.OpenForRead(path);
  const HidHandle write = platform.OpenForWrite(path);
  std::atomic<bool> stuck{true};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && stuck.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (stuck.load()) {
      std::fputs("bare loop: an answer of the library's run never came; stopping\n", stderr);
      std::_Exit(1);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  for (const auto& [out, bytes] : steps) {
    if (out) {
      if (platform.Write(write, bytes, Millis(100)) != WriteStatus::kWritten) {
        std::fputs("bare loop: a write was not taken\n", stderr);
      }
    } else {
      const ReadResult answer = platform.Read(read, 65);
      if (answer.status != ReadStatus::kReport) {
        std::fputs("bare loop: no answer\n", stderr);
      }
    }
  }
  const double wall = Seconds(std::chrono::steady_clock::now() - start).count();
  stuck.store(false);
  watchdog.join();
  platform.Close(read);
  platform.Close(write);
  return wall;
}

// Starts `count` copies of this program, each making one real-clock run; the wall time
// until the last has ended.
double ParallelRuns(const char* self, int count, int pages) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  const std::string pagesText = std::to_string(pages);
  for (int i = 0; i < count; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::execl(self, self, "--one-run", pagesText.c_str(), static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    children.push_back(child);
  }
  bool allPassed = true;
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    allPassed = allPassed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  if (!allPassed) {
    std::fputs("a parallel run failed\n", stderr);
  }
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

int Main(int argc, char** argv) {
  int pages = 250;
  int processes = 4;
  bool parallel = true;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--one-run" && i + 1 < argc) {
      const int runPages = std::atoi(argv[i + 1]);
      const RunFigures run = RunSpi(std::make_shared<SteadyClock>(), runPages, false);
      std::error_code ignored;
      std::filesystem::remove(FirmwareFile(runPages), ignored);
      return run.result > 0 ? 0 : 1;
    }
    if (argument == "--pages" && i + 1 < argc) {
      pages = std::atoi(argv[++i]);
    } else if (argument == "--processes" && i + 1 < argc) {
      processes = std::atoi(argv[++i]);
    } else if (argument == "--skip-parallel") {
      parallel = false;
    } else {
      std::fprintf(stderr, "usage: %s [--pages N] [--processes N] [--skip-parallel]\n", argv[0]);
      return 64;
    }
  }
  const int chipPages = 3 * pages;
  std::printf("SPI update: three chips of %d pages, a device that answers at once\n", pages);

  auto measured = std::make_shared<MeasuringClock>(std::make_shared<SteadyClock>());
  const RunFigures real = RunSpi(measured, pages, false);
  std::printf("  real clock: result %d, %.3f s; %ld pauses, %.3f s nominal, %.3f s taken\n",
              real.result, real.wall, measured->Count(), measured->NominalSeconds(),
              measured->TakenSeconds());
  std::printf("  run time / nominal pauses:     %.4f\n", real.wall / measured->NominalSeconds());
  std::printf("  mean oversleep per pause:      %.1f us\n",
              1e6 * (measured->TakenSeconds() - measured->NominalSeconds()) /
                  static_cast<double>(measured->Count()));
  std::printf("  oversleep: median %.1f us, 99th percentile %.1f us, largest %.1f us\n",
              measured->OversleepAt(0.5), measured->OversleepAt(0.99), measured->OversleepAt(1.0));
  std::printf("  CPU time per second of run:    %.2f %% of one core\n",
              100.0 * real.cpu / real.wall);

  // The best of five: what the code costs, with as little of the machine's other work in
  // it as can be had.
  constexpr int kTries = 5;
  RunFigures instant;
  double libraryBest = 1e9;
  double bareBest = 1e9;
  for (int i = 0; i < kTries; ++i) {
    instant = RunSpi(std::make_shared<NoPauseClock>(), pages, true);
    libraryBest = std::min(libraryBest, instant.wall);
    bareBest = std::min(bareBest, BareLoop(instant.transcript));
  }
  std::printf("  pauses taking no time (best of %d): result %d, library %.3f s, bare loop %.3f s\n",
              kTries, instant.result, libraryBest, bareBest);
  std::printf("  per page: library %.1f us, bare write-and-answer loop %.1f us, ratio %.2f\n",
              1e6 * libraryBest / chipPages, 1e6 * bareBest / chipPages, libraryBest / bareBest);

  if (parallel) {
    const double one = ParallelRuns(argv[0], 1, pages);
    const double many = ParallelRuns(argv[0], processes, pages);
    std::printf("  %d processes at once: %.3f s, one alone: %.3f s, ratio %.4f\n", processes, many,
                one, many / one);
  }
  std::error_code ignored;
  std::filesystem::remove(FirmwareFile(pages), ignored);
  return real.result > 0 && instant.result > 0 ? 0 : 1;
}

}  // namespace
}  // namespace flashlink

int main(int argc, char** argv) {
  return flashlink::Main(argc, argv);
}
