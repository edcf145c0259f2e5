// burnbox-cli: Burnbox's update run in a terminal, for production scripts and for users
// without a display. The same settings file (IAP/IAP.ini in the program's folder) and the
// same update worker as the window; the exit status is 0 on success, otherwise the result
// code's magnitude.
// GCC 12 reports a null dereference inside CLI11's string splitting (std::vector's
// relocation of strings, inlined) that cannot happen; which translation unit it shows in
// depends on inlining alone. This file only reads the command line.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "Flashlink.h"
#include "app/cli/console_run.h"
#include "app/cli/interrupt.h"
#include "app/run/exit_status.h"
#include "app/settings/device_choice.h"
#include "app/settings/station_file.h"
#include "base/posix_compat.h"
#include "base/utf8.h"
#include "flashlink_version.h"

namespace fs = std::filesystem;
using namespace burnbox;
using namespace burnbox::cli;

namespace {

// The help's words for this system: how a device is named, how a run is stopped.
#ifdef _WIN32
constexpr char kSettingsHelp[] = "IAP\\IAP.ini";
constexpr char kSimulateHelp[] =
    "run on a simulated device described by this scenario file (demo\\simulator.ini is one)";
constexpr char kDeviceHelp[] =
    "take only this device when several are present: a device path "
    "(\\\\?\\HID#VID_1209&PID_...), a USB serial number, or the USB port as the Device "
    "Manager shows it (Port_#0004.Hub_#0001) or its location path "
    "(PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)); as FLASHLINK_DEVICE";
constexpr char kStopHelp[] =
    "Ctrl+C (or Ctrl+Break) lets the phase that runs finish, so that no chip is left\n"
    "half-written, and starts no other; a second one stops at once (half-programmed).\n"
    "Closing the console window ends the program within seconds (Windows ends it then,\n"
    "whatever runs): the unit may be left half-programmed.\n";
constexpr char kStoppedStatusHelp[] =
    "130 a run stopped with Ctrl+C, Ctrl+Break or a\nclosed console";
#else
constexpr char kSettingsHelp[] = "IAP/IAP.ini";
constexpr char kSimulateHelp[] =
    "run on a simulated device described by this scenario file (sim/README.md)";
constexpr char kDeviceHelp[] =
    "take only this device when several are present: a hidraw node (/dev/hidraw3), "
    "a USB serial number or a USB port path (1-1.4); as FLASHLINK_DEVICE";
constexpr char kStopHelp[] =
    "Ctrl+C (or SIGTERM, or SIGHUP: a closed terminal) lets the phase that runs finish, so\n"
    "that no chip is left half-written, and starts no other; a second one stops at once\n"
    "(half-programmed).\n";
constexpr char kStoppedStatusHelp[] = "130 a run stopped with Ctrl+C, SIGTERM or\nSIGHUP";
#endif

// A path given on the command line, made absolute before the program enters its folder.
// The station file of this system, as --help names it.
std::string DefaultStationText() {
  return flashlink::Utf8FromPath(DefaultStationFile());
}

std::string Absolute(const std::string& path) {
  return path.empty() ? path
                      : flashlink::Utf8FromPath(
                            fs::absolute(flashlink::PathFromUtf8(path)).lexically_normal());
}

// The library (libflashlink.so, flashlink.dll) reads its environment when its first object
// is made: the system's devices or the simulator (FLASHLINK_SIMULATE), and where the
// simulator writes its transcript and flash dumps. So the variables are set here, in this
// process, before that. The two places are made absolute, since the program works in its
// own folder and the simulator writes them when the program ends. Returns 0, or an exit
// status when the scenario cannot be read.
int PrepareLibraryEnvironment(const std::string& scenario) {
  if (!scenario.empty()) {
    std::error_code error;
    if (!fs::is_regular_file(flashlink::PathFromUtf8(scenario), error)) {
      Error("simulator scenario " + scenario + " cannot be read");
      return kExitNoInput;
    }
    ::setenv(kSimulateVariable, scenario.c_str(), 1);
  }
  for (const char* name : {"FLASHLINK_SIM_DUMP", "FLASHLINK_SIM_TRANSCRIPT"}) {
    const std::string place = flashlink::EnvironmentVariable(name).value_or("");
    if (!place.empty()) {
      ::setenv(name, Absolute(place).c_str(), 1);
    }
  }
  return 0;
}

#ifndef _WIN32
// Descriptors 0, 1 and 2 that whoever started the program left closed (`>&-`) would be
// handed to the first files it opens, and console lines would then land in the record or
// the log: each one that is closed is opened on /dev/null before anything else is opened.
// False when that cannot be done.
bool OpenStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lowest free descriptor: this one, since those below it are open.
    const int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (null < 0) {
      return false;
    }
    if (null != fd) {
      const bool moved = ::dup2(null, fd) == fd;
      ::close(null);
      if (!moved) {
        return false;
      }
    }
  }
  return true;
}
#endif

#ifdef _WIN32
// The command line as UTF-8: the narrow arguments that the C library hands to main are in
// the ANSI code page, which cannot name every folder.
std::vector<std::string> Utf8Arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words != nullptr) {
    for (int i = 0; i < count; ++i) {
      arguments.push_back(flashlink::Utf8FromUtf16(words[i]));
    }
    ::LocalFree(words);
  }
  return arguments;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  if (!OpenStandardDescriptors()) {
    return kExitSoftware;  // nothing can be said: there is no standard error
  }
#endif
  IgnoreOutputSignals();
  RunOptions options;
  CLI::App app{
      "Burnbox: updates the touch controller's chips as the settings file says, without input."};
  app.name("burnbox-cli");
  app.set_version_flag("--version",
                       "burnbox-cli " BURNBOX_VERSION "\nFlashlink library " FLASHLINK_VERSION);
  app.add_option(
      "-s,--settings", options.settingsFile,
      std::string("settings file (default: ") + kSettingsHelp + " in the program's folder)");
  app.add_option("--simulate", options.scenario, kSimulateHelp);
  std::string device;
  app.add_option("--device", device, kDeviceHelp);
  app.add_flag("-v,--verbose", options.verbose,
               "every library message with its kind on standard error");
  app.add_option("--log", options.logFile, "append every message with a time stamp to this file");
  app.add_flag("--json", options.json,
               "JSON lines on standard output (start, phase, status, progress, message, result)");
  app.add_option("--record", options.recordFile,
                 "append one JSON line per run to this production record");
  app.add_option("--metrics", options.metricsFile,
                 "with --loop: keep the station's figures in this file, in Prometheus's text "
                 "format (default: the station file's MetricsFile=)");
  app.add_flag("--dump-settings", options.dumpSettings,
               "print the settings as read, as one JSON object, and exit without touching a "
               "device");
  app.add_flag("--check-release", options.checkRelease,
               "check the release against the station's release keys (SHA256SUMS and its "
               "signature beside the settings), print each file's verdict and exit (0, or 78 "
               "when refused) without touching a device");
  std::string loop;
  app.add_flag("--loop{arrival}", loop,
               "program one unit after another: on each arrival of the device (--loop), on "
               "Enter for a bridge board that stays connected (--loop=key), or on each scan of "
               "a unit's label (--loop=scan, with --record)")
      ->check(CLI::IsMember({"arrival", "key", "scan"}));
  app.add_option("--station", options.stationFile,
                 "the station's own settings file (default: " + DefaultStationText() + ")");
  app.add_option("--operator", options.operatorName,
                 "the operator, named in each record line (default: the station file's)");
  app.add_option("--unit-id", options.unitId,
                 "a single run's unit label, named in its record line");
  app.add_option("--units", options.units, "with --loop: stop after this many units")
      ->check(CLI::PositiveNumber);
  app.add_option("--idle-ms", options.idleMs,
                 "with --loop: stop once no unit has started for this many ms")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--settle-ms", options.settleMs,
                 "with --loop: the bounce time: a device that goes and comes back within this "
                 "many ms while no unit runs is still the unit it was (default: 500); only a "
                 "unit's own run (a touch device's switch and restart) keeps it away longer")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--list-devices", options.listDevices,
               "list the vendor's HID interfaces, their report lengths and whether this user "
               "can open them, and exit");
  app.footer(
      std::string(
          "Relative paths in the settings file are taken from the program's folder. Before any\n"
          "device is touched, the settings and the files of the phases that are on are checked;\n"
          "a run that cannot give a programmed unit is refused.\n") +
      kStopHelp +
      "Output that cannot be written (a pipe whose reader ended) is dropped; the run goes on.\n"
      "The log and the record must be regular files (created when missing).\n"
      "Exit status: 0 on success, otherwise the result code's magnitude (-2 no device gives 2,\n"
      "-109 a page that never programs gives 109); 64 a bad command line, 66 a settings,\n"
      "firmware or scenario file that cannot be read, 73 a log or record file that cannot be\n"
      "written, 75 the device is in use by another program, 78 settings or files that cannot\n"
      "give a programmed unit, " +
      kStoppedStatusHelp +
      ", 131 a last page that a chip did not confirm on a station\n"
      "with LastPageMustConfirm=1, 132 a phase that did not program every page of its file.\n"
      "--loop checks the settings and files once, then programs each unit that arrives (a\n"
      "board already connected is the first), writes its record line (with its unit number\n"
      "and device) and its result line with the counts, and waits until the unit has gone\n"
      "before taking the next. A unit's failure never ends the loop. Ctrl+C lets the unit in\n"
      "progress finish and ends the loop with a summary; exit status 0 then, and after\n"
      "--units, --idle-ms or the end of the input (--loop=key), whatever the units' results;\n"
      "a setup fault gives its own, 69 when device arrivals cannot be watched.");
  try {
#ifdef _WIN32
    static_cast<void>(argc);
    static_cast<void>(argv);
    std::vector<std::string> arguments = Utf8Arguments();
    if (!arguments.empty()) {
      arguments.erase(arguments.begin());  // the program's name
    }
    // CLI11 takes the arguments last first.
    std::reverse(arguments.begin(), arguments.end());
    app.parse(arguments);
#else
    app.parse(argc, argv);
#endif
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kExitUsage;
  }
  if (!loop.empty()) {
    options.loop = loop == "key"    ? LoopTrigger::kKey
                   : loop == "scan" ? LoopTrigger::kScan
                                    : LoopTrigger::kArrival;
    if (app.count("--unit-id") > 0) {
      Error("--unit-id names a single run's unit; a loop's units are named by their scans");
      return kExitUsage;
    }
  } else if (app.count("--units") + app.count("--idle-ms") + app.count("--settle-ms") +
                 app.count("--metrics") >
             0) {
    Error("--units, --idle-ms, --settle-ms and --metrics go with --loop");
    return kExitUsage;
  }

  options.settingsFile = Absolute(options.settingsFile);
  options.logFile = Absolute(options.logFile);
  options.recordFile = Absolute(options.recordFile);
  options.metricsFile = Absolute(options.metricsFile);
  options.stationFile = Absolute(options.stationFile);
  if (app.count("--unit-id") > 0 && options.unitId.empty()) {
    Error("--unit-id: the label is empty");
    return kExitUsage;
  }
  const int status = PrepareLibraryEnvironment(Absolute(options.scenario));
  if (status != 0) {
    return status;
  }
  // Handed to the library before its first object; a text that names no device ends the run
  // with a message saying so, never on another device.
  options.device =
      ChooseDevice(app.count("--device") > 0 ? std::optional(device) : std::nullopt).value_or("");
  options.deviceSource = app.count("--device") > 0 ? "--device" : "FLASHLINK_DEVICE";
  // The library's first object, made before the program enters its folder and before it
  // checks anything: the platform is chosen here, where the command line's paths hold, and a
  // simulator that was chosen writes its outputs at the end, whatever the program does.
  options.platformError = ChooseLibraryPlatform();
  return RunConsole(options);
}
