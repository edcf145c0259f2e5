#include "app/cli/console_run.h"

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
#include <string>
#include <thread>
#include <vector>

#include "app/cli/console_view.h"
#include "app/cli/device_listing.h"
#include "app/cli/interrupt.h"
#include "app/cli/run_record.h"
#include "app/cli/settings_dump.h"
#include "app/cli/view_loop.h"
#include "app/exit_status.h"
#include "app/page_count.h"
#include "app/preflight.h"
#include "app/program_folder.h"
#include "app/run_state.h"
#include "app/settings.h"
#include "app/update_worker.h"

namespace burnbox::cli {

namespace fs = std::filesystem;

namespace {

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
#ifdef _WIN32
  // The listing reads hidraw's tree, which Windows does not have: saying that nothing is
  // present would be wrong.
  Error("--list-devices reads Linux's hidraw devices; it is not available on Windows");
  return kExitUsage;
#else
  if (!ActiveScenario().empty()) {
    std::printf("(updates run on the simulator; these are the machine's own devices)\n");
  }
  std::printf("%s",
              DescribeInterfaces(ListVendorInterfaces(kListedVendorId), kListedVendorId).c_str());
  return 0;
#endif
}

// The log and the record that the command line names, open for the whole run.
struct Outputs {
  std::FILE* log = nullptr;
  int recordFd = -1;
  std::string recordFile;

  Outputs() = default;
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;
  ~Outputs() { Close(); }

  // Opens both; an exit status when one cannot be opened, else 0.
  int Open(const RunOptions& options) {
    std::string error;
    if (!options.logFile.empty()) {
      log = std::fopen(options.logFile.c_str(), "a");
      if (log == nullptr) {
        Error("cannot open the log file " + options.logFile + ": " + std::strerror(errno));
        return kExitCannotCreate;
      }
    }
    if (!options.recordFile.empty()) {
      recordFile = options.recordFile;
      recordFd = OpenForAppend(options.recordFile, error);
      if (recordFd < 0) {
        Error(error);
        return kExitCannotCreate;
      }
    }
    return 0;
  }

  // Appends the run's line to the record; false (said through `view`) when that fails.
  bool WriteRecord(const RunRecord& record, ConsoleView& view) {
    if (recordFd < 0) {
      return true;
    }
    std::string error;
    const bool written = AppendLine(recordFd, JsonLine(record.ToJson()), error);
    if (!written) {
      view.Note(error + " (" + recordFile + ")");
    }
    ::close(recordFd);
    recordFd = -1;
    return written;
  }

  void Close() {
    if (recordFd >= 0) {
      ::close(recordFd);
      recordFd = -1;
    }
    if (log != nullptr) {
      std::fclose(log);
      log = nullptr;
    }
  }
};

int Run(const RunOptions& options) {
  const fs::path folder = ProgramFolder();
  std::string error;
  if (folder.empty() || !EnterProgramFolder(folder, error)) {
    Error(folder.empty() ? "cannot find the program's folder" : error);
    return kExitSoftware;
  }
  RunState run;
  run.programFolder = folder.string();
  if (options.listDevices) {
    return ListDevices();
  }

  const std::string settingsFile =
      options.settingsFile.empty() ? SettingsFileIn(folder).string() : options.settingsFile;
  const LoadedSettings settings = LoadSettings(settingsFile, run.iapParam);
  // Reads files only, never a device.
  const PreflightResult check = CheckBeforeRun(settingsFile, settings, run.iapParam);
  if (options.dumpSettings) {
    std::printf("%s\n", SettingsAsJson(settingsFile, settings, run.iapParam, &check)
                            .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                            .c_str());
    return 0;
  }

  Outputs outputs;
  if (const int status = outputs.Open(options); status != 0) {
    return status;
  }
  ConsoleOptions consoleOptions;
  consoleOptions.display = ChooseDisplay(options.json);
  consoleOptions.verbose = options.verbose;
  consoleOptions.log = outputs.log;
  consoleOptions.terminalWidth = TerminalWidth();
  ViewLoop loop;
  RunRecord record;
  ConsoleView view(run, loop, consoleOptions, record, stdout, stderr);
  const std::string scenario = ActiveScenario();

  std::vector<std::string> notes = settings.notes;
  notes.insert(notes.end(), check.notes.begin(), check.notes.end());
  for (const std::string& note : notes) {
    view.Note(note);
  }
  record.Notes(notes);
  // A run that cannot give a programmed unit is refused before any device is touched: a
  // station must never take it for a pass.
  if (!check.Passed()) {
    view.Refused(settingsFile, scenario, check.reason, check.exitStatus);
    outputs.WriteRecord(record, view);
    return check.exitStatus;
  }
  if (!CountTotalPages(settings.phases, run)) {
    view.Note("a file to program changed since it was checked; the progress total is short");
  }

  // Ctrl+C and SIGTERM from here on: the first lets the phase that runs finish and starts no
  // other; a second ends the program at once, the record saying so. Made before the worker
  // and the library's threads, which inherit the blocked signals.
  StopRequest stop;
  SignalWatch signals([&](int /*signal*/, int count) {
    if (count == 1) {
      stop.Request();
      loop.Post([&view] { view.Interrupted(); });
      return;
    }
    loop.Post([&] {
      view.StopAtOnce();
      outputs.WriteRecord(record, view);
      outputs.Close();
      std::fflush(stdout);
      std::fflush(stderr);
      // The worker is inside a library call that cannot be cut short; nothing of this
      // process may run on after this point.
      std::_Exit(kExitInterrupted);
    });
  });
  if (!signals.Active()) {
    view.Note("Ctrl+C cannot be caught: it would end the run at once");
  }

  view.Start(settingsFile, scenario);
  UpdateJob job{settings.phases, &run, &view,
                [&stop](std::chrono::milliseconds wait) { stop.Pause(wait); },
                [&stop] { return stop.Requested(); }};
  job.lastPageMustConfirm = settings.station.lastPageMustConfirm;
  std::thread worker([&job] { UpdateWorker(&job); });
  loop.Run(std::chrono::milliseconds(1000), [&view] { view.Tick(); });
  worker.join();

  const std::int32_t result = run.result;
  if (result == kResultNoDevice || result == kResultDeviceBusy) {
    if (!scenario.empty()) {
      view.Note("no device of the simulator scenario " + scenario +
                " matches the settings (WIN8_BRIDGE, INTERFACE, PID)");
    } else {
      view.Note(NoDeviceAdvice(ListVendorInterfaces(kListedVendorId), kListedVendorId));
    }
  }
  int status = ExitStatusFor(result);
  if (!outputs.WriteRecord(record, view) && status == 0) {
    status = kExitCannotCreate;
  }
  return status;
}

}  // namespace

void Error(const std::string& text) {
  std::fprintf(stderr, "burnbox-cli: %s\n", text.c_str());
}

std::string ActiveScenario() {
  const char* scenario = std::getenv(kSimulateVariable);
  return scenario != nullptr ? scenario : "";
}

int RunConsole(const RunOptions& options) {
  return Run(options);
}

}  // namespace burnbox::cli
