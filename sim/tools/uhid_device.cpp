// Puts a simulated bridge board or touch device, from a scenario file, on the kernel's HID
// stack through /dev/uhid, on the real clock: each present interface of the simulation
// becomes a HID device with the interface's report descriptor and IDs, so hidraw (and any
// program that uses it) sees a real device. Output reports from the kernel go to the
// simulated device; its answers come back as input reports. An interface that vanishes in
// the simulation (the vanish fault, the touch device's switch to its IAP product) is
// destroyed; one that appears is created. A scenario with a timeline (`[plug]` sections)
// plugs its boards in and takes them away on the real clock, each a uhid device of its own
// with the board's serial number as its uniq and its USB port (if any) as its phys.
// Needs root (or access to /dev/uhid) and the uhid module.
//   flashlink-uhid-device [--vanish-after-pages N] [--vanish-after-ms MS]
//                         [--pull-after-pages BOARD:N]... [--swap-after-phase BOARD] SCENARIO
// --pull-after-pages takes board BOARD of the timeline (1: the first plugged in) off uhid
// once its chips hold N programmed pages, as an operator pulling its cable mid-unit would;
// it stays off.
// --swap-after-phase swaps bridge board BOARD of the timeline for the next one between two
// phases of its unit, as an operator who plugs another board into the port while the
// station waits would: once the station has closed the board's node (the kernel's
// UHID_CLOSE, when the last program that had it open lets go) after its chips took pages
// while it was open, the board is taken off uhid and the next board of the timeline, on
// the same USB port with its own serial number, is put on at once, its plugged_ms brought
// forward to that moment. It happens once, on what the station does, not on the clock.
// Ends on SIGINT or SIGTERM, and then writes the scenario's transcript and flash dumps
// (FLASHLINK_SIM_TRANSCRIPT, FLASHLINK_SIM_DUMP).
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/clock.h"
#include "link/report_descriptor.h"
#include "profile/profile_reader.h"
#include "sim/scenario.h"

namespace {

using flashlink::HidHandle;
using flashlink::kNoHandle;
using flashlink::ReadStatus;
using flashlink::sim::InterfaceSpec;
using flashlink::sim::SimulatedPlatform;

constexpr char kProgram[] = "flashlink-uhid-device";
constexpr auto kWriteBound = std::chrono::milliseconds(100);
constexpr int kPollMs = 10;  // how often the set of present interfaces is looked at

void Say(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
}

// The board an interface belongs to: N of a timeline's "/sim/unit<N>/...", else 0 (the one
// device of a scenario without a timeline).
int BoardNumber(const std::string& path) {
  constexpr std::string_view kUnit = "/sim/unit";
  if (path.rfind(kUnit, 0) != 0) {
    return 0;
  }
  return std::atoi(path.c_str() + kUnit.size());
}

bool SendEvent(int fd, const uhid_event& event) {
  const ssize_t written = ::write(fd, &event, sizeof(event));
  return written == static_cast<ssize_t>(sizeof(event));
}

// What the kernel told a served interface about the programs on its node.
enum class KernelEvent { kOther, kOpened, kClosed };

// One simulated interface on the kernel's stack: its /dev/uhid file, the platform handles
// it is served through, and the thread that passes the device's input reports on.
class ServedInterface {
 public:
  ServedInterface(SimulatedPlatform& platform, std::string path)
      : platform_(platform), path_(std::move(path)) {}
  ~ServedInterface() { Destroy(); }

  ServedInterface(const ServedInterface&) = delete;
  ServedInterface& operator=(const ServedInterface&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  bool Create(const InterfaceSpec& spec, int number) {
    const std::optional<flashlink::ReportDescriptorInfo> info =
        flashlink::ParseReportDescriptor(spec.reportDescriptor);
    if (!info || spec.reportDescriptor.size() > HID_MAX_DESCRIPTOR_SIZE) {
      Say(path_ + ": its report descriptor cannot be served");
      return false;
    }
    usesReportIds_ = info->usesReportIds;
    inputLength_ = info->caps.inputReportLength;
    outputLength_ = info->caps.outputReportLength;
    read_ = platform_.OpenForRead(path_);
    write_ = platform_.OpenForWrite(path_);
    if (read_ == kNoHandle || write_ == kNoHandle) {
      Say(path_ + ": cannot be opened on the simulator");
      return false;
    }
    fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
      Say(std::string("cannot open /dev/uhid: ") + std::strerror(errno) +
          " (root and the uhid module are needed)");
      return false;
    }
    uhid_event event{};
    event.type = UHID_CREATE2;
    uhid_create2_req& create = event.u.create2;
    std::snprintf(reinterpret_cast<char*>(create.name), sizeof(create.name),
                  "Flashlink simulated %s", path_.c_str());
    // Each board is a device of its own: its USB port as the phys, its serial number (else a
    // number of the board's, the same for all its interfaces, as a touch device keeps its
    // serial number in IAP mode) as the uniq, which the hidraw probe reads as the serial
    // number.
    if (spec.usbPort.empty()) {
      std::snprintf(reinterpret_cast<char*>(create.phys), sizeof(create.phys), "flashlink-uhid%s",
                    path_.c_str());
    } else {
      std::snprintf(reinterpret_cast<char*>(create.phys), sizeof(create.phys), "usb-%s/input0",
                    spec.usbPort.c_str());
    }
    if (spec.serial.empty()) {
      std::snprintf(reinterpret_cast<char*>(create.uniq), sizeof(create.uniq), "SIM%04d", number);
    } else {
      std::snprintf(reinterpret_cast<char*>(create.uniq), sizeof(create.uniq), "%s",
                    spec.serial.c_str());
    }
    create.rd_size = static_cast<__u16>(spec.reportDescriptor.size());
    std::copy(spec.reportDescriptor.begin(), spec.reportDescriptor.end(), create.rd_data);
    create.bus = 0x03;  // USB
    create.vendor = spec.vendorId;
    create.product = spec.productId;
    if (!SendEvent(fd_, event)) {
      Say(path_ + ": UHID_CREATE2 failed: " + std::strerror(errno));
      return false;
    }
    created_ = true;
    createdAt_ = std::chrono::steady_clock::now();
    reader_ = std::thread([this] { PassInputReports(); });
    char ids[32];
    std::snprintf(ids, sizeof(ids), "%04x:%04x", spec.vendorId, spec.productId);
    Say(path_ + " is on uhid as " + ids + (usesReportIds_ ? " (report IDs)" : "") +
        (spec.serial.empty() ? "" : ", serial " + spec.serial) +
        (spec.usbPort.empty() ? "" : ", port " + spec.usbPort));
    return true;
  }

  // Takes what the kernel sends: output reports go to the simulated device; requests for
  // feature or input reports are refused, since the devices have none. Tells whether a
  // program opened the device's node (the first one) or closed it (the last one).
  KernelEvent HandleKernelEvent() {
    uhid_event event{};
    const ssize_t got = ::read(fd_, &event, sizeof(event));
    if (got <= 0) {
      return KernelEvent::kOther;
    }
    if (event.type == UHID_OPEN) {
      return KernelEvent::kOpened;
    }
    if (event.type == UHID_CLOSE) {
      return KernelEvent::kClosed;
    }
    if (event.type == UHID_OUTPUT && event.u.output.rtype == UHID_OUTPUT_REPORT) {
      // Byte 0 is the report ID (0 for a device without IDs), as the library writes it.
      std::vector<std::uint8_t> report(event.u.output.data,
                                       event.u.output.data + event.u.output.size);
      report.resize(std::max<std::size_t>(outputLength_, 1), 0);
      if (!firstOutputSeen_) {
        // How long the program took from the board's arrival to its first command: the
        // kernel's node and event, the watch, the loop and the library's open.
        firstOutputSeen_ = true;
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - createdAt_)
                .count();
        char text[64];
        std::snprintf(text, sizeof(text), ": first output report %.1f ms after its arrival", ms);
        Say(path_ + text);
      }
      if (platform_.Write(write_, report, kWriteBound) != flashlink::WriteStatus::kWritten) {
        Say(path_ + ": the simulated device did not take an output report");
      }
    } else if (event.type == UHID_GET_REPORT) {
      uhid_event reply{};
      reply.type = UHID_GET_REPORT_REPLY;
      reply.u.get_report_reply.id = event.u.get_report.id;
      reply.u.get_report_reply.err = EIO;
      SendEvent(fd_, reply);
    } else if (event.type == UHID_SET_REPORT) {
      uhid_event reply{};
      reply.type = UHID_SET_REPORT_REPLY;
      reply.u.set_report_reply.id = event.u.set_report.id;
      reply.u.set_report_reply.err = EIO;
      SendEvent(fd_, reply);
    }
    return KernelEvent::kOther;
  }

  bool Gone() const { return gone_.load(); }

  void Destroy() {
    if (read_ != kNoHandle) {
      stop_.store(true);
      platform_.WakeReader(read_);
    }
    if (reader_.joinable()) {
      reader_.join();
    }
    if (created_) {
      uhid_event event{};
      event.type = UHID_DESTROY;
      SendEvent(fd_, event);
      created_ = false;
      Say(path_ + " is gone from uhid");
    }
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    for (HidHandle* handle : {&read_, &write_}) {
      if (*handle != kNoHandle) {
        platform_.Close(*handle);
        *handle = kNoHandle;
      }
    }
  }

 private:
  void PassInputReports() {
    while (!stop_.load()) {
      flashlink::ReadResult result = platform_.Read(read_, inputLength_);
      if (result.status == ReadStatus::kGone) {
        gone_.store(true);
        return;
      }
      if (result.status != ReadStatus::kReport || result.report.empty()) {
        continue;
      }
      // A device without report IDs sends its bytes alone; the simulator puts a 0 in front.
      const std::size_t skip = usesReportIds_ ? 0 : 1;
      const std::size_t size = std::min<std::size_t>(result.report.size() - skip, UHID_DATA_MAX);
      uhid_event event{};
      event.type = UHID_INPUT2;
      event.u.input2.size = static_cast<__u16>(size);
      std::copy_n(result.report.begin() + static_cast<std::ptrdiff_t>(skip), size,
                  event.u.input2.data);
      if (!SendEvent(fd_, event)) {
        Say(path_ + ": UHID_INPUT2 failed: " + std::strerror(errno));
      }
    }
  }

  SimulatedPlatform& platform_;
  const std::string path_;
  bool usesReportIds_ = false;
  std::uint32_t inputLength_ = 0;
  std::uint32_t outputLength_ = 0;
  HidHandle read_ = kNoHandle;
  HidHandle write_ = kNoHandle;
  int fd_ = -1;
  bool created_ = false;
  std::chrono::steady_clock::time_point createdAt_;
  bool firstOutputSeen_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> gone_{false};
  std::thread reader_;
};

struct Options {
  std::string scenario;
  int vanishAfterPages = 0;
  std::optional<long> vanishAfterMs;
  std::map<std::size_t, long> pullAfterPages;  // by the board's number in the timeline, from 1
  std::optional<std::size_t> swapAfterPhase;   // the board's number in the timeline, from 1
};

std::optional<long> Number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || value < 0) {
    return std::nullopt;
  }
  return value;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if ((argument == "--vanish-after-pages" || argument == "--vanish-after-ms") && i + 1 < argc) {
      const std::optional<long> value = Number(argv[++i]);
      if (!value) {
        return std::nullopt;
      }
      if (argument == "--vanish-after-pages") {
        options.vanishAfterPages = static_cast<int>(std::min(*value, 1L << 20));
      } else {
        options.vanishAfterMs = value;
      }
    } else if (argument == "--pull-after-pages" && i + 1 < argc) {
      const std::string value = argv[++i];
      const std::size_t colon = value.find(':');
      if (colon == std::string::npos) {
        return std::nullopt;
      }
      const std::optional<long> board = Number(value.substr(0, colon).c_str());
      const std::optional<long> pages = Number(value.substr(colon + 1).c_str());
      if (!board || *board < 1 || !pages || *pages < 1) {
        return std::nullopt;
      }
      options.pullAfterPages[static_cast<std::size_t>(*board)] = *pages;
    } else if (argument == "--swap-after-phase" && i + 1 < argc) {
      const std::optional<long> board = Number(argv[++i]);
      if (!board || *board < 1) {
        return std::nullopt;
      }
      options.swapAfterPhase = static_cast<std::size_t>(*board);
    } else if (!argument.starts_with("-") && options.scenario.empty()) {
      options.scenario = argument;
    } else {
      return std::nullopt;
    }
  }
  if (options.scenario.empty()) {
    return std::nullopt;
  }
  return options;
}

// The simulation's present interfaces as devices: an interface of several top-level
// collections is listed once per collection, but it is one device on uhid (the kernel
// splits it again).
std::vector<std::string> PresentNodes(SimulatedPlatform& platform) {
  std::vector<std::string> nodes;
  for (const std::string& path : platform.ListInterfaces().value_or(std::vector<std::string>{})) {
    std::string node = flashlink::SplitCollectionPath(path).node;
    if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) {
      nodes.push_back(std::move(node));
    }
  }
  return nodes;
}

// The board of the timeline that an interface belongs to ("/sim/unit2/bridge": 2); 0 for a
// scenario without a timeline.
std::size_t BoardOf(const std::string& path) {
  constexpr std::string_view kPrefix = "/sim/unit";
  if (!path.starts_with(kPrefix)) {
    return 0;
  }
  const std::optional<long> number =
      Number(path.substr(kPrefix.size(), path.find('/', kPrefix.size()) - kPrefix.size()).c_str());
  return number ? static_cast<std::size_t>(*number) : 0;
}

// The pages that the chips of board `board` (from 1) hold.
long PagesHeld(const flashlink::sim::Simulation& simulation, std::size_t board) {
  long pages = 0;
  for (const flashlink::sim::ChipConfig& chip : simulation.scenario().chips) {
    if (const auto flash = simulation.Flash(chip.name, board - 1)) {
      pages += static_cast<long>(flash->size());
    }
  }
  return pages;
}

// Board `board` of the timeline (from 1), whose interface is `path`, leaves now; the next
// board comes into its place at once. Each then goes on or off uhid at the next look.
void SwapForNext(flashlink::sim::Simulation& simulation, std::size_t board,
                 const std::string& path) {
  SimulatedPlatform& platform = *simulation.platform();
  const flashlink::Millis now = simulation.clock()->Now();
  if (const std::optional<InterfaceSpec> leaving = platform.Describe(path)) {
    platform.SetPresence(simulation.board(board - 1).interface(), leaving->appearAt, now);
  }
  simulation.board(board).AppearAt(now);
  const std::vector<flashlink::sim::Plug>& plugs = simulation.scenario().plugs;
  const auto named = [&plugs](std::size_t number) {
    const std::string& serial = plugs[number - 1].serial;
    return "board " + std::to_string(number) + (serial.empty() ? "" : " (" + serial + ")");
  };
  Say(named(board) + " was swapped for " + named(board + 1) +
      (plugs[board].usbPort.empty() ? "" : " on port " + plugs[board].usbPort) +
      " once the station had closed it after a phase");
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [--vanish-after-pages N] [--vanish-after-ms MS]\n"
                 "          [--pull-after-pages BOARD:N]... [--swap-after-phase BOARD] SCENARIO\n"
                 "  serves the scenario's simulated device on /dev/uhid until SIGINT or SIGTERM;\n"
                 "  --vanish-after-pages: the device goes once it has taken N pages;\n"
                 "  --vanish-after-ms: every device is taken off uhid MS after the start;\n"
                 "  --pull-after-pages: board BOARD of the timeline (from 1) is taken off uhid\n"
                 "    once its chips hold N pages\n"
                 "  --swap-after-phase: bridge board BOARD of the timeline is swapped for the\n"
                 "    next one on its port once the station has closed its node after pages\n"
                 "    were programmed through it (the end of a phase of its unit)\n",
                 kProgram);
    return 64;
  }

  const std::optional<flashlink::Profile> profile = flashlink::Profile::Load(options->scenario);
  if (!profile) {
    Say(options->scenario + ": cannot be read");
    return 66;
  }
  std::string error;
  std::optional<flashlink::sim::Scenario> scenario = flashlink::sim::ParseScenario(
      *profile, std::filesystem::path(options->scenario).parent_path(), error);
  if (!scenario) {
    Say(options->scenario + ": " + error);
    return 66;
  }
  if (options->vanishAfterPages > 0) {
    flashlink::sim::Fault vanish;
    vanish.kind = flashlink::sim::FaultKind::kVanish;
    vanish.pages = options->vanishAfterPages;
    scenario->faults.push_back(vanish);
  }
  if (options->swapAfterPhase) {
    // The board and the next one of the timeline, both bridge boards on one port.
    const std::size_t board = *options->swapAfterPhase;
    const std::vector<flashlink::sim::Plug>& plugs = scenario->plugs;
    if (scenario->device != flashlink::sim::DeviceKind::kBridge || board >= plugs.size() ||
        plugs[board].usbPort != plugs[board - 1].usbPort) {
      Say("--swap-after-phase " + std::to_string(board) +
          ": the scenario has no bridge board after that board of its timeline on the same port");
      return 64;
    }
  }

  // Signals are taken through a descriptor, before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalFd < 0) {
    Say(std::string("signalfd: ") + std::strerror(errno));
    return 71;
  }

  auto clock = std::make_shared<flashlink::SteadyClock>();
  flashlink::sim::LoadedSimulation loaded =
      flashlink::sim::Simulation::FromScenario(std::move(*scenario), clock);
  if (!loaded.simulation) {
    Say(options->scenario + ": " + loaded.error);
    return 66;
  }
  SimulatedPlatform& platform = *loaded.simulation->platform();

  std::map<std::string, std::unique_ptr<ServedInterface>> served;
  int status = 0;
  bool taken = false;            // --vanish-after-ms has taken the devices away
  std::set<std::size_t> pulled;  // the boards that --pull-after-pages took off
  // --swap-after-phase: the pages the board held when the station last opened its node,
  // and whether the swap has happened.
  std::optional<long> pagesAtOpen;
  bool swapped = false;
  for (;;) {
    if (options->vanishAfterMs && !taken && clock->Now().count() >= *options->vanishAfterMs) {
      taken = true;
      served.clear();
      Say("the devices were taken off uhid");
    }
    // The present interfaces, served; the vanished ones, destroyed.
    std::vector<std::string> present = taken ? std::vector<std::string>{} : PresentNodes(platform);
    for (const auto& [path, interface] : served) {
      const std::size_t board = BoardOf(path);
      const auto pull = options->pullAfterPages.find(board);
      if (pull != options->pullAfterPages.end() && !pulled.contains(board) &&
          PagesHeld(*loaded.simulation, board) >= pull->second) {
        pulled.insert(board);
        Say("board " + std::to_string(board) + " was pulled off uhid after " +
            std::to_string(pull->second) + " pages");
      }
    }
    std::erase_if(present,
                  [&pulled](const std::string& path) { return pulled.contains(BoardOf(path)); });
    std::erase_if(served, [&present](const auto& entry) {
      return entry.second->Gone() ||
             std::find(present.begin(), present.end(), entry.first) == present.end();
    });
    for (const std::string& path : present) {
      if (served.contains(path)) {
        continue;
      }
      const std::optional<InterfaceSpec> spec = platform.Describe(path);
      if (!spec) {
        Say(path + ": the simulation does not describe it");
        status = 70;
        break;
      }
      auto interface = std::make_unique<ServedInterface>(platform, path);
      if (!interface->Create(*spec, BoardNumber(path))) {
        status = 69;
        break;
      }
      served.emplace(path, std::move(interface));
    }
    if (status != 0) {
      break;
    }

    std::vector<pollfd> fds{{signalFd, POLLIN, 0}};
    std::vector<ServedInterface*> order;
    for (auto& [path, interface] : served) {
      fds.push_back({interface->fd(), POLLIN, 0});
      order.push_back(interface.get());
    }
    const int ready = ::poll(fds.data(), fds.size(), kPollMs);
    if (ready < 0 && errno != EINTR) {
      Say(std::string("poll: ") + std::strerror(errno));
      status = 71;
      break;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      [[maybe_unused]] const ssize_t got = ::read(signalFd, &info, sizeof(info));
      break;
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) {
        continue;
      }
      ServedInterface& interface = *order[i - 1];
      const KernelEvent event = interface.HandleKernelEvent();
      const std::size_t board = BoardOf(interface.path());
      if (!options->swapAfterPhase || swapped || board != *options->swapAfterPhase) {
        continue;
      }
      if (event == KernelEvent::kOpened) {
        pagesAtOpen = PagesHeld(*loaded.simulation, board);
      } else if (event == KernelEvent::kClosed && pagesAtOpen &&
                 PagesHeld(*loaded.simulation, board) > *pagesAtOpen) {
        // The station let go of the board after a phase that programmed it.
        swapped = true;
        SwapForNext(*loaded.simulation, board, interface.path());
      }
    }
  }
  served.clear();
  ::close(signalFd);
  if (!loaded.simulation->WriteOutputs()) {
    Say("the transcript or a flash dump could not be written");
    status = status == 0 ? 73 : status;
  }
  return status;
}
