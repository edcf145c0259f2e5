// The production loop's soak: one `burnbox-cli --loop` process programs 1000 simulated
// bridge boards plugged in one after another (each with its own serial number, on the
// simulator's virtual clock), and its open descriptors, threads and resident memory are
// read from /proc at set units. It fails (exit 1) when any of them grows from unit 100 to
// unit 1000 beyond the margin below, or when the record is not 1000 passed units.
//
// Where the figures are read: a `signal` fault (SIGSTOP at each board's first select) stops
// the loop process at the same point of every unit, so every sample sees the process in
// the same state; the soak reads /proc while it is stopped and lets it go on (SIGCONT).
//
// The simulator, which runs inside the loop process, keeps every board's programmed pages
// (for its flash dumps): 3 chips x the firmware's pages x 132 bytes and their map nodes a
// board, about 600 bytes with the one-page firmware, which is the RSS growth seen; the margin
// holds that.
//
//   loop_soak [UNITS [FIRMWARE_PAGES]]   (default 1000 and 1; burnbox-cli is the one built
//                                         beside it)
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/loop_child.h"
#include "sim/firmware_generator.h"

namespace {

using namespace loop_bench;

// Virtual ms between two boards: one leaves at the very ms the next comes in. A unit of the
// settings below (the firmware phase) takes about 2350 virtual ms from its board's arrival,
// and 1000 of them fit the timeline's hour (plugged_ms goes to 3600000). A boot-code phase
// as well would take about 4800 ms a unit, which 1000 boards in an hour cannot give.
constexpr int kPeriodMs = 3400;
constexpr int kFirstPlugMs = 1000;

// The margin: threads the same at unit 1000 as at unit 100, descriptors at most one more (at
// the sample point one descriptor is open in some units and not in others: 11 or 12 are
// seen at units 10 and 100 alike), resident memory at most 10% more.
constexpr int kFdMargin = 1;
constexpr double kRssMarginPercent = 10.0;

struct Sample {
  int unit = 0;
  int fds = 0;
  int threads = 0;
  long rssKiB = 0;
};

int CountEntries(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    return -1;
  }
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') {
      ++count;
    }
  }
  closedir(dir);
  return count;
}

long RssKiB(pid_t pid) {
  for (const std::string& line : Lines(ReadText("/proc/" + std::to_string(pid) + "/status"))) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::strtol(line.c_str() + 6, nullptr, 10);
    }
  }
  return -1;
}

std::string Timeline(int units) {
  std::string text;
  for (int n = 1; n <= units; ++n) {
    char serial[32];
    std::snprintf(serial, sizeof serial, "SOAK-%05d", n);
    const int plugged = kFirstPlugMs + (n - 1) * kPeriodMs;
    text += "[plug" + std::to_string(n) + "]\nserial = " + serial +
            "\nusb_port = 1-1.4\nplugged_ms = " + std::to_string(plugged) +
            "\nunplugged_ms = " + std::to_string(plugged + kPeriodMs) + "\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int units = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int pages = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  if (units < 100) {
    std::fprintf(stderr, "usage: loop_soak [UNITS], at least 100\n");
    return 2;
  }
  const fs::path folder = ScratchFolder("loop-soak");
  const fs::path firmware = folder / "firmware.bin";
  if (!flashlink::sim::WriteFile(firmware.string(),
                                 flashlink::sim::GenerateFirmware(pages, 0, 7))) {
    std::fprintf(stderr, "cannot write the images in %s\n", folder.c_str());
    return 2;
  }
  const fs::path settings = folder / "IAP.ini";
  WriteText(settings,
            "[IAP]\r\nWIN8_BRIDGE=0\r\nNEW_IAP=0\r\nINTERFACE=2\r\nMASTER_ADDR=0x20\r\n"
            "SLAVE1_ADDR=0x22\r\nSLAVE2_ADDR=0x24\r\nFW_FILE_PATH=" +
                firmware.string() +
                "\r\nUpdate_Boot_Code=0\r\nUpdate_FW=1\r\nUpdate_BC_Time=0\r\n"
                "REK_DELAY_TIME=0\r\n");
  const fs::path scenario = folder / "soak.ini";
  WriteText(scenario,
            "[scenario]\ndevice = bridge\n[bridge]\nbus = i2c\n[master]\naddress = 0x20\n"
            "[slave1]\naddress = 0x22\n[slave2]\naddress = 0x24\n"
            "[fault]\nkind = signal\nsignal = stop\ncommand = select\ncount = 1\n" +
                Timeline(units));
  const fs::path record = folder / "record.jsonl";

  std::vector<int> at = {10, 100, 250, 500, 750, 1000};
  at.erase(std::remove_if(at.begin(), at.end(), [&](int n) { return n > units; }), at.end());
  if (at.back() != units) {
    at.push_back(units);
  }
  std::vector<Sample> samples;
  int stops = 0;
  int unitLines = 0;
  std::string lastUnitLine;
  std::string summary;
  std::printf(
      "loop_soak: %d bridge boards (3 chips on I2C; firmware %d pages)\n"
      "in one burnbox-cli --loop on the virtual clock; folder %s\n",
      units, pages, folder.c_str());
  std::printf("%8s %6s %8s %10s\n", "unit", "fds", "threads", "RSS KiB");
  std::fflush(stdout);
  ChildEvents events;
  events.line = [&](const std::string& line) {
    if (line.rfind("unit ", 0) == 0) {
      ++unitLines;
      lastUnitLine = line;
    } else if (line.rfind("loop ended", 0) == 0) {
      summary = line;
    }
  };
  events.stopped = [&](pid_t pid) {
    ++stops;  // the first select of board `stops`, while unit `stops` runs
    if (std::find(at.begin(), at.end(), stops) == at.end()) {
      return;
    }
    const std::string proc = "/proc/" + std::to_string(pid);
    Sample sample{stops, CountEntries(proc + "/fd"), CountEntries(proc + "/task"), RssKiB(pid)};
    samples.push_back(sample);
    std::printf("%8d %6d %8d %10ld\n", sample.unit, sample.fds, sample.threads, sample.rssKiB);
    std::fflush(stdout);
  };
  const int status = RunChild(
      {BURNBOX_CLI, "--loop", "--settings", settings.string(), "--simulate", scenario.string(),
       "--record", record.string(), "--units", std::to_string(units), "--idle-ms", "60000"},
      {{"FLASHLINK_SIM_CLOCK", "virtual"}}, folder / "stderr.txt", events);

  bool ok = true;
  std::printf("last unit line: %s\n%s\n", lastUnitLine.c_str(), summary.c_str());
  if (status != 0) {
    std::printf("FAIL: burnbox-cli --loop exited with %d (its errors: %s)\n", status,
                (folder / "stderr.txt").c_str());
    ok = false;
  }
  const std::vector<std::string> lines = Lines(ReadText(record));
  const auto passed = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("\"success\":true") != std::string::npos;
  });
  std::printf("record: %zu lines, %ld passed; %d unit lines\n", lines.size(),
              static_cast<long>(passed), unitLines);
  if (lines.size() != static_cast<std::size_t>(units) || passed != units || unitLines != units) {
    std::printf("FAIL: the record should hold %d passed units\n", units);
    ok = false;
  }
  const auto find = [&](int unit) -> const Sample* {
    for (const Sample& sample : samples) {
      if (sample.unit == unit) {
        return &sample;
      }
    }
    return nullptr;
  };
  const Sample* from = find(100);
  const Sample* to = find(units);
  if (from == nullptr || to == nullptr) {
    std::printf("FAIL: no sample at unit 100 or %d\n", units);
    ok = false;
  } else {
    const double rssGrowth =
        100.0 * static_cast<double>(to->rssKiB - from->rssKiB) / static_cast<double>(from->rssKiB);
    std::printf(
        "from unit 100 to unit %d: fds %+d, threads %+d, RSS %+ld KiB (%+.1f%%); "
        "margin: fds within +%d, threads equal, RSS within +%.0f%%\n",
        units, to->fds - from->fds, to->threads - from->threads, to->rssKiB - from->rssKiB,
        rssGrowth, kFdMargin, kRssMarginPercent);
    std::printf("RSS per unit: %.0f bytes (the simulator keeps %d bytes of pages a board)\n",
                1024.0 * static_cast<double>(to->rssKiB - from->rssKiB) / (units - 100),
                3 * pages * 132);
    if (to->fds > from->fds + kFdMargin || to->threads != from->threads ||
        rssGrowth > kRssMarginPercent) {
      std::printf("FAIL: the loop process grows\n");
      ok = false;
    }
  }
  if (ok) {
    std::printf("PASS\n");
    fs::remove_all(folder);
  }
  return ok ? 0 : 1;
}
