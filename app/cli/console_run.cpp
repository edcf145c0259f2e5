#include "app/cli/console_run.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/check/preflight.h"
#include "app/cli/console_view.h"
#include "app/cli/console_writer.h"
#include "app/cli/device_listing.h"
#include "app/cli/interrupt.h"
#include "app/cli/loop_run.h"
#include "app/cli/release_report.h"
#include "app/cli/settings_dump.h"
#include "app/cli/view_loop.h"
#include "app/run/exit_status.h"
#include "app/run/message_text.h"
#include "app/run/run_state.h"
#include "app/run/update_worker.h"
#include "app/settings/program_folder.h"
#include "app/settings/settings.h"
#include "app/station/run_record.h"
#include "app/station/station.h"
#include "app/station/unit_run.h"
#include "base/annotated_mutex.h"
#include "base/utf8.h"

namespace burnbox::cli {

namespace fs = std::filesystem;

namespace {

int TerminalWidth(const ConsoleSink* console) {
#ifdef _WIN32
  if (console != nullptr && console->Width() > 0) {
    return console->Width();
  }
  return 80;
#else
  (void)console;
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
#endif
}

Display ChooseDisplay(bool json, const ConsoleSink* console) {
  if (json) {
    return Display::kJson;
  }
  const char* term = std::getenv("TERM");
  const bool dumb = term == nullptr || std::strcmp(term, "dumb") == 0;
#ifdef _WIN32
  // A console has no TERM; a pipe, a file or the NUL device is not a console.
  return console != nullptr && (term == nullptr || !dumb) ? Display::kTerminal : Display::kLines;
#else
  (void)console;
  return ::isatty(STDOUT_FILENO) == 1 && !dumb ? Display::kTerminal : Display::kLines;
#endif
}

// The scenario's devices present at the start, one line each as the machine's are listed
// (node, IDs, serial number, port): the ones that --device chooses from on the simulator.
std::string DescribeSimulatedInterfaces() {
  std::string text = "the simulated devices, which an update takes:\n";
  const int present = FlashlinkWatchDevices();
  for (int index = 0; index < present; ++index) {
    FlashlinkDeviceEvent event{};
    event.size = sizeof event;
    if (FlashlinkWatchPresent(index, &event) != 1) {
      continue;
    }
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", static_cast<unsigned>(event.vendorId) & 0xFFFFu,
                  static_cast<unsigned>(event.productId) & 0xFFFFu);
    text += std::string(event.node) + "  " + ids;
    if (event.serial[0] != '\0') {
      text += std::string("  serial ") + event.serial;
    }
    if (event.port[0] != '\0') {
      text += std::string("  port ") + event.port;
    }
    text += "  simulated\n";
  }
  if (present <= 0) {
    text += "none present at the start\n";
  }
  FlashlinkWatchEnd();
  return text;
}

// On standard output, or on its console (`console` not null).
int ListDevices(ConsoleSink* console) {
  ConsoleWriter out(stdout, console);
  if (!ActiveScenario().empty()) {
    out.Write("(updates run on the simulator; these are the machine's own devices)\n");
  }
  out.Write(DescribeInterfaces(ListMachineInterfaces(kListedVendorId), kListedVendorId));
  if (!ActiveScenario().empty()) {
    out.Write(DescribeSimulatedInterfaces());
  }
  return 0;
}

#ifndef _WIN32
// Standard output or error as the view writes to it: once a write fails (the reader of a
// pipe is gone, the terminal was closed), that stream takes no more writes, and says
// nothing of it, so that the run goes on to its end and its record.
class ConsoleStream {
 public:
  explicit ConsoleStream(int fd) : fd_(fd) {
    const cookie_io_functions_t functions{nullptr, &ConsoleStream::Write, nullptr, nullptr};
    file_ = ::fopencookie(this, "w", functions);
    if (file_ != nullptr) {
      // As the standard streams: error unbuffered; output flushed at every line end (the
      // view also flushes after what it writes).
      std::setvbuf(file_, nullptr, fd == STDERR_FILENO ? _IONBF : _IOLBF, BUFSIZ);
    }
  }
  ~ConsoleStream() {
    if (file_ != nullptr) {
      std::fclose(file_);
    }
  }
  ConsoleStream(const ConsoleStream&) = delete;
  ConsoleStream& operator=(const ConsoleStream&) = delete;

  // The stream; the standard one when no stream of its own could be made.
  std::FILE* file(std::FILE* standard) const { return file_ != nullptr ? file_ : standard; }

 private:
  static ssize_t Write(void* cookie, const char* data, std::size_t size) {
    auto& stream = *static_cast<ConsoleStream*>(cookie);
    std::size_t done = 0;
    while (!stream.broken_ && done < size) {
      const ssize_t written = ::write(stream.fd_, data + done, size - done);
      if (written > 0) {
        done += static_cast<std::size_t>(written);
      } else if (written < 0 && errno == EINTR) {
        continue;
      } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A descriptor shared with a program that made it non-blocking.
        pollfd ready{stream.fd_, POLLOUT, 0};
        ::poll(&ready, 1, -1);
      } else {
        stream.broken_ = true;
      }
    }
    return static_cast<ssize_t>(size);
  }

  int fd_;
  bool broken_ = false;  // on the view's thread only
  std::FILE* file_ = nullptr;
};
#endif

// The console's streams, and the log and the record that the command line names, open for
// the whole run.
struct Outputs {
  std::FILE* log = nullptr;
  RecordFile record;

  Outputs() = default;
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;
  ~Outputs() { Close(); }

  // Opens the log and the record, never blocking (only regular files are taken); an exit
  // status when one cannot be opened, else 0.
  int Open(const RunOptions& options) {
    std::string error;
    if (!options.logFile.empty()) {
      const int fd = OpenForAppend(options.logFile, error, "log file");
      log = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
      if (log == nullptr) {
        if (fd >= 0) {
          error = "cannot open the log file " + options.logFile + ": " + std::strerror(errno);
          ::close(fd);
        }
        Error(error);
        return kExitCannotCreate;
      }
    }
    if (!options.recordFile.empty() && !record.Open(options.recordFile, error)) {
      Error(error);
      return kExitCannotCreate;
    }
    if (const std::optional<std::string> clash =
            RecordSharesAFile(options.recordFile, {{"the log file", options.logFile}});
        clash && !options.recordFile.empty()) {
      Error(*clash);
      return kExitCannotCreate;
    }
    return 0;
  }

  // Where the view writes its lines.
  std::FILE* out() const {
#ifdef _WIN32
    return stdout;
#else
    return consoleOut.file(stdout);
#endif
  }
  std::FILE* err() const {
#ifdef _WIN32
    return stderr;
#else
    return consoleErr.file(stderr);
#endif
  }
  // The Windows console that takes the lines of `out` or `err` instead; none when null.
  ConsoleSink* outConsole() const {
    return windowsOut.get();
  }
  ConsoleSink* errConsole() const {
    return windowsErr.get();
  }
  void WriteOut(const std::string& text) const {
    ConsoleWriter(out(), outConsole()).Write(text);
  }
  void WriteErr(const std::string& text) const {
    ConsoleWriter(err(), errConsole()).Write(text);
  }

  void Close() {
    record.Close();
    if (log != nullptr) {
      std::fclose(log);
      log = nullptr;
    }
    std::fflush(out());
    std::fflush(err());
  }

 private:
#ifndef _WIN32
  ConsoleStream consoleOut{STDOUT_FILENO};
  ConsoleStream consoleErr{STDERR_FILENO};
#endif
  std::unique_ptr<ConsoleSink> windowsOut = OpenConsole(false);
  std::unique_ptr<ConsoleSink> windowsErr = OpenConsole(true);
};

// What the console says on the first signal of a loop.
constexpr char kLoopSignalText[] =
    "interrupted: this unit finishes and is recorded, and the loop then ends. Press Ctrl+C "
    "again to stop at once (the unit is then left half-programmed).";

}  // namespace

struct ConsoleStation::Impl {
  explicit Impl(const RunOptions& runOptions) : options(runOptions) {}

  const RunOptions& options;
  fs::path folder;
  Outputs outputs;
  Station station;
  std::string scenario;
  ConsoleOptions consoleOptions;
  RunState run;

  std::unique_ptr<SignalWatch> signals;

  // The unit that runs, for the signals.
  struct Active {
    ViewLoop* loop = nullptr;
    ConsoleView* view = nullptr;
    UnitRecord* record = nullptr;
    StopRequest* stop = nullptr;
  };
  flashlink::Mutex activeMutex;
  Active active FL_GUARDED_BY(activeMutex);
  // Ends a loop on the first signal, letting the unit in progress finish; empty once the
  // loop has ended.
  std::function<void()> onFirstInLoop FL_GUARDED_BY(activeMutex);

  bool Looping() const { return options.loop != LoopTrigger::kNone; }

  void SetActive(Active unit) {
    flashlink::MutexLock lock(activeMutex);
    active = unit;
  }

  void OnSignal(int signal, int count) {
#ifdef _WIN32
    // On Windows SIGTERM is the console window's close: see OnClose.
    if (signal == SIGTERM) {
      OnClose();
      return;
    }
#else
    (void)signal;
#endif
    const bool loop = Looping();
    flashlink::MutexLock lock(activeMutex);
    if (count == 1) {
      if (loop) {
        if (onFirstInLoop) {
          onFirstInLoop();
        }
      } else if (active.stop != nullptr) {
        active.stop->Request();
      }
      if (active.loop != nullptr) {
        ConsoleView* view = active.view;
        active.loop->Post([view, loop] {
          if (loop) {
            view->Note(kLoopSignalText);
          } else {
            view->Interrupted();
          }
        });
      }
      return;
    }
    StopNow(loop);
  }

  // A second signal: the program ends at once, the record of a unit in progress saying so.
  void StopNow(bool loop) FL_REQUIRES(activeMutex) {
    if (active.loop == nullptr && !loop) {
      return;  // the run has ended: its record is written
    }
    if (active.loop == nullptr) {
      // Between two units of a loop: nothing is half-programmed.
      outputs.WriteErr("burnbox-cli: stopped at once, between units\n");
      outputs.Close();
      std::_Exit(kExitInterrupted);
    }
    ConsoleView* view = active.view;
    UnitRecord* record = active.record;
    active.loop->Post([this, view, record] {
      view->StopAtOnce();
      std::string error;
      if (!record->StopAtOnce(run.progressSteps.load(), error)) {
        view->Note(error);
      }
      outputs.Close();
      // The worker is inside a library call that cannot be cut short; nothing of this
      // process may run on after this point.
      std::_Exit(kExitInterrupted);
    });
  }

#ifdef _WIN32
  // The console's window is closing. The system ends the process as soon as the control
  // handler returns, or else after a grace of a few seconds: no phase can be let finish in
  // that time. The unit in progress is stopped at once, as after a second Ctrl+C, its record
  // line written as interrupted and half-programmed, while the handler waits for the view's
  // thread to end the process; what the grace does not leave time for is lost.
  void OnClose() {
    {
      flashlink::MutexLock lock(activeMutex);
      if (active.loop == nullptr && !Looping()) {
        return;  // no unit runs: its record, if any, is written
      }
      StopNow(Looping());
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));
  }
#endif

  bool Prepare(int& status) {
    folder = ProgramFolder();
    std::string error;
    if (folder.empty() || !EnterProgramFolder(folder, error)) {
      Error(folder.empty() ? "cannot find the program's folder" : error);
      status = kExitSoftware;
      return false;
    }
    if (options.listDevices) {
      status = ListDevices(outputs.outConsole());
      return false;
    }
    // The log and the record before the settings: a run whose record cannot be written is
    // refused first (73), whatever its settings say.
    if (!options.dumpSettings && !options.checkRelease) {
      if (const int opened = outputs.Open(options); opened != 0) {
        status = opened;
        return false;
      }
    }

    station.UseStationFile(
        options.stationFile.empty()
            ? LoadStationFile(DefaultStationFile(), false)
            : LoadStationFile(flashlink::PathFromUtf8(options.stationFile), true));
    station.SetOperator(options.operatorName);
    station.SetSingleRunLabel(options.unitId);
    station.Load(options.settingsFile.empty() ? SettingsFileIn(folder)
                                              : flashlink::PathFromUtf8(options.settingsFile));
    // Nothing is written into the station's own files, not even a refusal's line.
    if (outputs.record.IsOpen()) {
      if (const std::optional<std::string> clash =
              RecordClash(station, outputs.record.Path(), ActiveScenario())) {
        Error(*clash);
        status = kExitCannotCreate;
        return false;
      }
    }
    if (station.Settings().station.loop && !Looping()) {
      station.AddSettingsNote(
          "Loop=1 in [Station] is the window's production loop: this is one run "
          "(burnbox-cli --loop loops)");
    }
    if (options.checkRelease) {
      ConsoleWriter(stdout, outputs.outConsole()).Write(ReleaseReport(station, status));
      return false;
    }
    if (options.dumpSettings) {
      const PreflightResult& check = station.Check();
      ConsoleWriter(stdout, outputs.outConsole())
          .Write(SettingsAsJson(flashlink::Utf8FromPath(station.SettingsFile()), station.Settings(),
                                station.IapParam(), &check)
                     .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                 "\n");
      status = 0;
      return false;
    }

    consoleOptions.display = ChooseDisplay(options.json, outputs.outConsole());
    consoleOptions.verbose = options.verbose;
    consoleOptions.log = outputs.log;
    consoleOptions.terminalWidth = TerminalWidth(outputs.outConsole());
    consoleOptions.outConsole = outputs.outConsole();
    consoleOptions.errConsole = outputs.errConsole();
    scenario = ActiveScenario();
    run.programFolder = flashlink::Utf8FromPath(folder);
    station.Seal(options.platformError);
    if (!station.Passed()) {
      ShowRefusal();
      if (std::string recordError; !RecordRefusal(station, scenario, outputs.record, recordError)) {
        Note(recordError);
      }
      status = station.Check().exitStatus;
      return false;
    }
    return true;
  }

  void ShowRefusal() {
    RunState refused;
    refused.programFolder = flashlink::Utf8FromPath(folder);
    refused.iapParam = station.IapParam();
    ViewLoop loop;
    ConsoleView view(refused, loop, consoleOptions, outputs.out(), outputs.err());
    for (const std::string& note : station.Notes()) {
      view.Note(note);
    }
    view.Refused(station.Check().reason, station.Check().exitStatus);
  }

  void WatchSignals(std::function<void()> stopLoop) {
    {
      flashlink::MutexLock lock(activeMutex);
      onFirstInLoop = std::move(stopLoop);
    }
    // Made before the worker and the library's threads, which inherit the blocked signals.
    signals =
        std::make_unique<SignalWatch>([this](int signal, int count) { OnSignal(signal, count); });
    if (!signals->Active() && Looping()) {
      Note("Ctrl+C cannot be caught: it would end the loop at once");
    }
  }

  void RunWorker(RunState& unitRun, UnitRecord& record, const Update& update) {
    ViewLoop loop;
    ConsoleView view(unitRun, loop, consoleOptions, outputs.out(), outputs.err());
    for (const std::string& note : station.Notes()) {
      view.Note(note);
    }
    if (signals && !signals->Active() && !Looping()) {
      view.Note("Ctrl+C cannot be caught: it would end the run at once");
    }

    StopRequest stop;
    SetActive({&loop, &view, &record, &stop});
    view.Start(flashlink::Utf8FromPath(station.SettingsFile()), scenario, station.Images(),
               record.Line().TraceOf());
    std::thread worker([&] {
      update(view, {[&stop](std::chrono::milliseconds wait) { stop.Pause(wait); },
                    [&stop] { return stop.Requested(); }});
    });
    loop.Run(std::chrono::milliseconds(1000), [&view] { view.Tick(); });
    worker.join();
    SetActive({});

    // A busy device is there: the advice is the next step's (end the other program), never
    // the cable.
    if (unitRun.result.load() == kResultNoDevice) {
      const std::string& selector = options.device;
      if (!scenario.empty() && !selector.empty()) {
        // The selector took the simulated device away, whatever the settings say.
        view.Note("no device of the simulator scenario " + scenario +
                  " matches the device selector \"" + selector + "\" (" + options.deviceSource +
                  ")");
      } else if (!scenario.empty()) {
        view.Note("no device of the simulator scenario " + scenario +
                  " matches the settings (WIN8_BRIDGE, INTERFACE, PID)");
      } else {
        view.Note(NoDeviceAdvice(ListMachineInterfaces(kListedVendorId), kListedVendorId));
      }
    }
  }

  int RunSingle(UnitHost& host) {
    const UnitOutcome outcome = RunUnit(station, run, nullptr, host, outputs.record, scenario);
    outputs.record.Close();
    if (!outcome.recordNote.empty()) {
      Note(outcome.recordNote);
    }
    int status = ExitStatusFor(outcome.result);
    if (!outcome.recorded) {
      Note(outcome.recordError);
      if (status == 0) {
        status = kExitCannotCreate;
      }
    }
    return status;
  }

  void Say(const std::string& text, nlohmann::ordered_json event) {
    outputs.WriteOut((consoleOptions.display == Display::kJson ? JsonLine(event) : text) + "\n");
    if (outputs.log != nullptr) {
      std::fprintf(outputs.log, "%s [loop] %s\n",
                   LogTimestamp(std::chrono::system_clock::now()).c_str(), OneLine(text).c_str());
      std::fflush(outputs.log);
    }
  }

  void Note(const std::string& text) {
    outputs.WriteErr("burnbox-cli: " + text + "\n");
    if (consoleOptions.display == Display::kJson) {
      outputs.WriteOut(JsonLine({{"event", "note"}, {"text", text}}) + "\n");
    }
    if (outputs.log != nullptr) {
      std::fprintf(outputs.log, "%s [note] %s\n",
                   LogTimestamp(std::chrono::system_clock::now()).c_str(), OneLine(text).c_str());
      std::fflush(outputs.log);
    }
  }
};

ConsoleStation::ConsoleStation(const RunOptions& options)
    : impl_(std::make_unique<Impl>(options)) {}

ConsoleStation::~ConsoleStation() = default;

void ConsoleStation::LoopEnded() {
  flashlink::MutexLock lock(impl_->activeMutex);
  impl_->onFirstInLoop = {};
}

bool ConsoleStation::Prepare(int& status) {
  return impl_->Prepare(status);
}

void ConsoleStation::WatchSignals(std::function<void()> onFirstInLoop) {
  impl_->WatchSignals(std::move(onFirstInLoop));
}

Station& ConsoleStation::Setup() {
  return impl_->station;
}

RecordFile& ConsoleStation::Record() {
  return impl_->outputs.record;
}

RunState& ConsoleStation::Run() {
  return impl_->run;
}

const std::string& ConsoleStation::Scenario() const {
  return impl_->scenario;
}

int ConsoleStation::RunSingle() {
  return impl_->RunSingle(*this);
}

void ConsoleStation::ShowRefusal() {
  impl_->ShowRefusal();
}

void ConsoleStation::RunWorker(RunState& run, UnitRecord& record, const Update& update) {
  impl_->RunWorker(run, record, update);
}

void ConsoleStation::Say(const std::string& text, nlohmann::ordered_json event) {
  impl_->Say(text, std::move(event));
}

void ConsoleStation::Note(const std::string& text) {
  impl_->Note(text);
}

void Error(const std::string& text) {
  static const std::unique_ptr<ConsoleSink> console = OpenConsole(true);
  ConsoleWriter(stderr, console.get()).Write("burnbox-cli: " + text + "\n");
}

int RunConsole(const RunOptions& options) {
  if (options.loop != LoopTrigger::kNone && !options.listDevices && !options.dumpSettings &&
      !options.checkRelease) {
    return RunLoop(options);
  }
  ConsoleStation station(options);
  int status = 0;
  if (!station.Prepare(status)) {
    return status;
  }
  station.WatchSignals({});
  return station.RunSingle();
}

}  // namespace burnbox::cli
