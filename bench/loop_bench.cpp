// The production loop's figures, printed (never asserted), from `burnbox-cli --loop` on the
// simulated bridge board of the demo (packaging/demo/simulator.ini: three chips on I2C that
// answer 25 ms after each report, hello 50 ms), with the simulator's transcript (every
// report with its time in ms from the simulation's start) and the [plug] timeline (a
// board's arrival at its plugged_ms on the same clock):
//
//   1. a board's arrival to its first output report: on the virtual clock that is the
//      protocol's own time (what the library waits for before it writes); on the real
//      (steady) clock the real latency: the watch's wake-up, the loop's new library object,
//      the connect, over what the virtual clock shows;
//   2. units per hour of the demo's images (the demo settings, boot code 8 pages and
//      firmware 40 pages as scripts/run generates them, Update_BC_Time=2, REK_DELAY_TIME=1)
//      on the real clock, against the bound that the mandated pauses set. The bound per unit
//      is the library's pauses plus the program's own waits (Update_BC_Time and
//      REK_DELAY_TIME in seconds, which stay real even on the virtual clock). The library's
//      pauses are the virtual duration of one unit (arrival to its last report) on the demo's
//      board with the device's latencies set to 0 (latency_ms = 0, hello_ms = 0): what is
//      left of a virtual run is then only the time the library sleeps or waits out. The
//      demo's board (25 ms a report) gives its own virtual duration beside it.
//
//   loop_bench [UNITS]   (real-clock units for the arrival figure, default 5)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/loop_child.h"
#include "sim/firmware_generator.h"

namespace {

using namespace loop_bench;

struct Report {
  long ms = 0;
  bool out = false;
};

std::vector<Report> ReadTranscript(const fs::path& file) {
  std::vector<Report> reports;
  for (const std::string& line : Lines(ReadText(file))) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) {
      continue;
    }
    reports.push_back(
        {std::strtol(line.c_str(), nullptr, 10), line.compare(space + 1, 4, "out ") == 0});
  }
  return reports;
}

// The demo's board, with its latencies as given.
std::string DemoBoard(int latencyMs, int helloMs) {
  return "[scenario]\ndevice = bridge\nlatency_ms = " + std::to_string(latencyMs) +
         "\n[bridge]\nbus = i2c\nhello_ms = " + std::to_string(helloMs) +
         "\n[master]\naddress = 0x20\nenter = eiap\n[slave1]\naddress = 0x22\nenter = eiap\n"
         "[slave2]\naddress = 0x24\nenter = eiap\n";
}

// Boards plugged in at `firstMs`, one every `periodMs`, each leaving as the next comes.
std::string Timeline(int boards, long firstMs, long periodMs) {
  std::string text;
  for (int n = 1; n <= boards; ++n) {
    const long plugged = firstMs + (n - 1) * periodMs;
    text += "[plug" + std::to_string(n) + "]\nserial = BENCH-" + std::to_string(n) +
            "\nusb_port = 1-1.4\nplugged_ms = " + std::to_string(plugged) +
            "\nunplugged_ms = " + std::to_string(plugged + periodMs) + "\n";
  }
  return text;
}

// The demo settings (packaging/demo/IAP/IAP.ini) with the folder's images.
std::string DemoSettings(const fs::path& folder, int bootCodeWaitS, int rekDelayS) {
  return "[IAP]\r\nWIN8_BRIDGE=0\r\nNEW_IAP=1\r\nINTERFACE=2\r\nMASTER_ADDR=0x20\r\n"
         "SLAVE1_ADDR=0x22\r\nSLAVE2_ADDR=0x24\r\nPID=0x0\r\nVDD=1\r\nVIO=1\r\nBC_FILE_PATH=" +
         (folder / "boot_code.bin").string() +
         "\r\nFW_FILE_PATH=" + (folder / "firmware.bin").string() +
         "\r\nUpdate_BC_Time=" + std::to_string(bootCodeWaitS) +
         "\r\nUpdate_Boot_Code=1\r\nUpdate_FW=1\r\nREK_DELAY_TIME=" + std::to_string(rekDelayS) +
         "\r\n";
}

// One unit per board, for each its arrival to its first output report and to its last
// report (ms on the simulation's clock).
struct UnitTimes {
  long toFirstOut = -1;
  long toLast = -1;
};

struct LoopRun {
  int status = 0;
  int passed = 0;
  std::vector<UnitTimes> units;
  long reportsIn = 0;
};

LoopRun RunLoop(const fs::path& folder, const std::string& name, const std::string& scenario,
                const std::string& settings, int boards, long firstMs, long periodMs,
                bool virtualClock) {
  const fs::path scenarioFile = folder / (name + ".ini");
  WriteText(scenarioFile, scenario + Timeline(boards, firstMs, periodMs));
  const fs::path settingsFile = folder / (name + "-IAP.ini");
  WriteText(settingsFile, settings);
  const fs::path transcript = folder / (name + "-transcript.txt");
  std::vector<std::pair<std::string, std::string>> environment = {
      {"FLASHLINK_SIM_TRANSCRIPT", transcript.string()}};
  if (virtualClock) {
    environment.emplace_back("FLASHLINK_SIM_CLOCK", "virtual");
  }
  LoopRun run;
  ChildEvents events;
  events.line = [&](const std::string& line) {
    if (line.rfind("unit ", 0) == 0 && line.find(": PASS") != std::string::npos) {
      ++run.passed;
    }
  };
  run.status = RunChild({BURNBOX_CLI, "--loop", "--settings", settingsFile.string(), "--simulate",
                         scenarioFile.string(), "--units", std::to_string(boards), "--idle-ms",
                         std::to_string(periodMs * 2)},
                        environment, folder / (name + "-stderr.txt"), events);
  const std::vector<Report> reports = ReadTranscript(transcript);
  for (int n = 0; n < boards; ++n) {
    const long arrival = firstMs + n * periodMs;
    UnitTimes times;
    for (const Report& report : reports) {
      if (report.ms < arrival || report.ms >= arrival + periodMs) {
        continue;
      }
      if (report.out && times.toFirstOut < 0) {
        times.toFirstOut = report.ms - arrival;
      }
      times.toLast = report.ms - arrival;
    }
    run.units.push_back(times);
  }
  run.reportsIn = std::count_if(reports.begin(), reports.end(),
                                [](const Report& report) { return !report.out; });
  return run;
}

void Check(const LoopRun& run, const char* what, int boards) {
  if (run.status != 0 || run.passed != boards) {
    std::printf("  (%s: exit %d, %d of %d units passed: the figures below are not a pass's)\n",
                what, run.status, run.passed, boards);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int realUnits = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path folder = ScratchFolder("loop-bench");
  if (!flashlink::sim::WriteFile((folder / "boot_code.bin").string(),
                                 flashlink::sim::GenerateFirmware(8, 0, 11)) ||
      !flashlink::sim::WriteFile((folder / "firmware.bin").string(),
                                 flashlink::sim::GenerateFirmware(40, 0, 7))) {
    std::fprintf(stderr, "cannot write the images in %s\n", folder.c_str());
    return 2;
  }
  constexpr int kBootCodeWaitS = 2;  // the demo settings' Update_BC_Time
  constexpr int kRekDelayS = 1;      // and REK_DELAY_TIME
  constexpr long kFirstMs = 500;
  const std::string demoSettings = DemoSettings(folder, kBootCodeWaitS, kRekDelayS);
  std::printf("loop_bench: burnbox-cli --loop on the demo's bridge board (folder %s)\n",
              folder.c_str());

  // The library's pauses: one unit on a board without latencies, on the virtual clock.
  const LoopRun bare =
      RunLoop(folder, "bare", DemoBoard(0, 0), demoSettings, 1, kFirstMs, 600000, true);
  Check(bare, "virtual clock, no device latency", 1);
  // The demo's board on the virtual clock: the pauses and the device's latencies.
  const LoopRun demoVirtual =
      RunLoop(folder, "demo-virtual", DemoBoard(25, 50), demoSettings, 1, kFirstMs, 600000, true);
  Check(demoVirtual, "virtual clock, demo board", 1);
  const long unitVirtualMs = demoVirtual.units[0].toLast;

  // Arrival to first report on the real clock, several boards one after another (each
  // given the demo board's virtual unit time and 3 s more).
  const long period = unitVirtualMs + (kBootCodeWaitS + kRekDelayS) * 1000 + 3000;
  std::printf("real clock: %d demo units, one every %ld ms (about %ld s)...\n", realUnits, period,
              (kFirstMs + realUnits * period) / 1000);
  std::fflush(stdout);
  const LoopRun real = RunLoop(folder, "demo-real", DemoBoard(25, 50), demoSettings, realUnits,
                               kFirstMs, period, false);
  Check(real, "real clock, demo board", realUnits);

  std::printf("\n1. A board's arrival to its first output report\n");
  std::printf("   virtual clock (the protocol's own time): %ld ms (no-latency board %ld ms)\n",
              demoVirtual.units[0].toFirstOut, bare.units[0].toFirstOut);
  long sum = 0;
  long lowest = -1;
  long highest = -1;
  int counted = 0;
  std::string each;
  for (const UnitTimes& unit : real.units) {
    each += (each.empty() ? "" : ", ") + std::to_string(unit.toFirstOut);
    if (unit.toFirstOut < 0) {
      continue;
    }
    sum += unit.toFirstOut;
    lowest = lowest < 0 ? unit.toFirstOut : std::min(lowest, unit.toFirstOut);
    highest = std::max(highest, unit.toFirstOut);
    ++counted;
  }
  const double mean = counted > 0 ? static_cast<double>(sum) / counted : -1.0;
  std::printf(
      "   real clock, %d units: mean %.1f ms, min %ld, max %ld (each: %s); beyond the "
      "protocol's own time: %.1f ms (transcript times are whole ms)\n",
      counted, mean, lowest, highest, each.c_str(),
      mean - static_cast<double>(demoVirtual.units[0].toFirstOut));

  const long libraryPausesMs = bare.units[0].toLast;
  const long programWaitsMs = (kBootCodeWaitS + kRekDelayS) * 1000L;
  const long boundMs = libraryPausesMs + programWaitsMs;
  const long demoBoundMs = unitVirtualMs + programWaitsMs;
  long realSum = 0;
  for (const UnitTimes& unit : real.units) {
    realSum += unit.toLast;
  }
  const double realUnitMs = static_cast<double>(realSum) / static_cast<double>(real.units.size());
  std::printf(
      "\n2. Units per hour, demo images (boot code 8 pages, firmware 40 pages, 3 chips, "
      "then the recalibration)\n");
  std::printf("   library's pauses per unit (virtual run, device latencies 0): %ld ms\n",
              libraryPausesMs);
  std::printf(
      "   program's own waits per unit (Update_BC_Time %d s + REK_DELAY_TIME %d s): "
      "%ld ms\n",
      kBootCodeWaitS, kRekDelayS, programWaitsMs);
  std::printf("   bound set by the mandated pauses: %ld ms a unit = %.0f units/h\n", boundMs,
              3600000.0 / static_cast<double>(boundMs));
  std::printf(
      "   demo board on the virtual clock (pauses + 25 ms a report, %ld answers): "
      "%ld ms + the program's waits %ld ms = %ld ms a unit = %.0f units/h\n",
      demoVirtual.reportsIn, unitVirtualMs, programWaitsMs, demoBoundMs,
      3600000.0 / static_cast<double>(demoBoundMs));
  std::printf(
      "   measured on the real clock (arrival to the unit's last report, mean of %zu): "
      "%.0f ms a unit = %.0f units/h, %.1f%% of the bound\n",
      real.units.size(), realUnitMs, 3600000.0 / realUnitMs,
      100.0 * static_cast<double>(boundMs) / realUnitMs);
  std::printf(
      "   (the operator's change of boards comes on top: the loop's own units/h counts "
      "it)\n");
  fs::remove_all(folder);
  return 0;
}
