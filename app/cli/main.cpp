// burnbox-cli: Burnbox's update run in a terminal, for production scripts and for users
// without a display. The same settings file (IAP/IAP.ini in the program's folder) and the
// same update worker as the window; the exit status is 0 on success, otherwise the result
// code's magnitude.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "app/cli/console_view.h"
#include "app/cli/device_listing.h"
#include "app/cli/run_record.h"
#include "app/cli/settings_dump.h"
#include "app/cli/view_loop.h"
#include "app/exit_status.h"
#include "app/page_count.h"
#include "app/program_folder.h"
#include "app/program_state.h"
#include "app/settings.h"
#include "app/update_worker.h"
#include "link/build_settings.h"

namespace fs = std::filesystem;
using namespace burnbox;
using namespace burnbox::cli;

namespace {

constexpr char kSimulateVariable[] = "FLASHLINK_SIMULATE";
constexpr std::uint16_t kVendorId = flashlink::build::kVendorId;

struct Options {
  std::string settingsFile;
  std::string scenario;
  bool verbose = false;
  std::string logFile;
  bool json = false;
  std::string recordFile;
  bool dumpSettings = false;
  bool listDevices = false;
};

void Error(const std::string& text) {
  std::fprintf(stderr, "burnbox-cli: %s\n", text.c_str());
}

// A path given on the command line, made absolute before the program enters its folder.
std::string Absolute(const std::string& path) {
  return path.empty() ? path : fs::absolute(path).lexically_normal().string();
}

std::string ActiveScenario() {
  const char* scenario = std::getenv(kSimulateVariable);
  return scenario != nullptr ? scenario : "";
}

// libflashlink.so reads its environment when it is loaded, before main runs: hidraw or
// the simulator (FLASHLINK_SIMULATE), and where the simulator writes its transcript and
// flash dumps. So a change to it takes starting this program again. Those two places are
// made absolute too, since the program works in its own folder and the simulator writes
// them when the program ends. Returns 0 when there is nothing to change, otherwise an
// exit status (the new start failed, or the scenario cannot be read).
int PrepareLibraryEnvironment(const std::string& scenario, char** argv) {
  bool changed = false;
  const auto set = [&changed](const char* name, const std::string& value) {
    const char* current = std::getenv(name);
    if (current == nullptr || value != current) {
#ifdef _WIN32
      ::_putenv_s(name, value.c_str());
#else
      ::setenv(name, value.c_str(), 1);
#endif
      changed = true;
    }
  };
  if (!scenario.empty()) {
    std::error_code error;
    if (!fs::is_regular_file(scenario, error)) {
      Error("simulator scenario " + scenario + " cannot be read");
      return kExitNoInput;
    }
    set(kSimulateVariable, scenario);
  }
  for (const char* name : {"FLASHLINK_SIM_DUMP", "FLASHLINK_SIM_TRANSCRIPT"}) {
    const char* place = std::getenv(name);
    if (place != nullptr && *place != '\0') {
      set(name, Absolute(place));
    }
  }
  if (!changed) {
    return 0;
  }
#ifdef _WIN32
  // flashlink.dll reads its environment at its first use, which is still to come.
  (void)argv;
  return 0;
#else
  ::execv("/proc/self/exe", argv);
  Error(std::string("cannot start again with the simulator: ") + std::strerror(errno));
  return kExitSoftware;
#endif
}

int TerminalWidth() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info) &&
      info.srWindow.Right > info.srWindow.Left) {
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
  return 80;
#else
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
#endif
}

Display ChooseDisplay(bool json) {
  if (json) {
    return Display::kJson;
  }
  const char* term = std::getenv("TERM");
  const bool dumb = term == nullptr || std::strcmp(term, "dumb") == 0;
#ifdef _WIN32
  // A console has no TERM; a pipe or a file is not a console.
  const bool console = ::_isatty(::_fileno(stdout)) != 0;
  return console && (term == nullptr || !dumb) ? Display::kTerminal : Display::kLines;
#else
  return ::isatty(STDOUT_FILENO) == 1 && !dumb ? Display::kTerminal : Display::kLines;
#endif
}

int ListDevices() {
  if (!ActiveScenario().empty()) {
    std::printf("(updates run on the simulator; these are the machine's own devices)\n");
  }
  std::printf("%s", DescribeInterfaces(ListVendorInterfaces(kVendorId), kVendorId).c_str());
  return 0;
}

int Run(const Options& options) {
  const fs::path folder = ProgramFolder();
  std::string error;
  if (folder.empty() || !EnterProgramFolder(folder, error)) {
    Error(folder.empty() ? "cannot find the program's folder" : error);
    return kExitSoftware;
  }
  if (options.listDevices) {
    return ListDevices();
  }

  const std::string settingsFile =
      options.settingsFile.empty() ? SettingsFileIn(folder).string() : options.settingsFile;
  const LoadedSettings settings = LoadSettings(settingsFile, g_iapParam);
  if (options.dumpSettings) {
    std::printf("%s\n", SettingsAsJson(settingsFile, settings, g_iapParam)
                            .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                            .c_str());
    return 0;
  }
  // Without its settings file the program would run no phase and call that a success; a
  // station must not take a missing file for a programmed device.
  if (!settings.fileRead) {
    Error("settings file " + settingsFile + " cannot be read; nothing was updated");
    return kExitNoInput;
  }

  std::FILE* log = nullptr;
  if (!options.logFile.empty()) {
    log = std::fopen(options.logFile.c_str(), "a");
    if (log == nullptr) {
      Error("cannot open the log file " + options.logFile + ": " + std::strerror(errno));
      return kExitCannotCreate;
    }
  }
  int recordFd = -1;
  if (!options.recordFile.empty()) {
    recordFd = OpenForAppend(options.recordFile, error);
    if (recordFd < 0) {
      Error(error);
      if (log != nullptr) {
        std::fclose(log);
      }
      return kExitCannotCreate;
    }
  }

  ConsoleOptions consoleOptions;
  consoleOptions.display = ChooseDisplay(options.json);
  consoleOptions.verbose = options.verbose;
  consoleOptions.log = log;
  consoleOptions.terminalWidth = TerminalWidth();
  ViewLoop loop;
  RunRecord record;
  ConsoleView view(loop, consoleOptions, record, stdout, stderr);

  for (const std::string& note : settings.notes) {
    view.Note(note);
  }
  const PhaseSettings& phases = settings.phases;
  if (!phases.doBootCode && !phases.doFirmware && !phases.doRek) {
    view.Note(
        "no phase is switched on (Update_Boot_Code, Update_FW, REK_DELAY_TIME): "
        "nothing to do");
  }
  if (!CountTotalPages(phases, g_iapParam)) {
    view.Note(
        "a file to program is missing or not made of whole 132-byte pages; the "
        "progress total is short");
  }

  const std::string scenario = ActiveScenario();
  g_mainDlg = &view;
  view.Start(settingsFile, scenario);
  UpdateJob job{phases, &view,
                [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }};
  std::thread worker([&job] { UpdateWorker(&job); });
  loop.Run(std::chrono::milliseconds(1000), [&view] { view.Tick(); });
  worker.join();
  g_mainDlg = nullptr;

  const std::int32_t result = g_result;
  if (result == kResultNoDevice) {
    if (!scenario.empty()) {
      view.Note("no device of the simulator scenario " + scenario +
                " matches the settings (WIN8_BRIDGE, INTERFACE, PID)");
    } else {
      view.Note(NoDeviceAdvice(ListVendorInterfaces(kVendorId), kVendorId));
    }
  }
  int status = ExitStatusFor(result);
  if (recordFd >= 0) {
    if (!AppendLine(recordFd, JsonLine(record.ToJson()), error)) {
      view.Note(error + " (" + options.recordFile + ")");
      if (status == 0) {
        status = kExitCannotCreate;
      }
    }
    ::close(recordFd);
  }
  if (log != nullptr) {
    std::fclose(log);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{
      "Burnbox: updates the touch controller's chips as the settings file says, without input."};
  app.name("burnbox-cli");
  app.set_version_flag("--version", "burnbox-cli 1.1");
  app.add_option("-s,--settings", options.settingsFile,
                 "settings file (default: IAP/IAP.ini in the program's folder)");
  app.add_option("--simulate", options.scenario,
                 "run on a simulated device described by this scenario file (sim/README.md)");
  app.add_flag("-v,--verbose", options.verbose,
               "every library message with its kind on standard error");
  app.add_option("--log", options.logFile, "append every message with a time stamp to this file");
  app.add_flag("--json", options.json,
               "JSON lines on standard output (start, phase, status, progress, message, result)");
  app.add_option("--record", options.recordFile,
                 "append one JSON line per run to this production record");
  app.add_flag("--dump-settings", options.dumpSettings,
               "print the settings as read, as one JSON object, and exit without touching a "
               "device");
  app.add_flag("--list-devices", options.listDevices,
               "list the vendor's HID interfaces, their report lengths and whether this user "
               "can open them, and exit");
  app.footer(
      "Relative paths in the settings file are taken from the program's folder.\n"
      "Exit status: 0 on success, otherwise the result code's magnitude (-2 no device gives 2,\n"
      "-109 a page that never programs gives 109); 64 a bad command line, 66 a settings or\n"
      "scenario file that cannot be read, 73 a log or record file that cannot be written.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kExitUsage;
  }

  options.settingsFile = Absolute(options.settingsFile);
  options.logFile = Absolute(options.logFile);
  options.recordFile = Absolute(options.recordFile);
  const int status = PrepareLibraryEnvironment(Absolute(options.scenario), argv);
  if (status != 0) {
    return status;
  }
  return Run(options);
}
