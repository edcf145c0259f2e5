/*
 * Prepares what a window needs before and around its run, free of any toolkit. The Take functions
 * remove the options they know from the argument list, so that what remains can be read by others,
 * such as ParseShellCommand. File options are made absolute at that point, which has to happen
 * before PrepareWindowRun changes the current directory. PrepareWindowRun then loads and checks
 * the station, and StartOf weighs its verdict against the requested loop and record file to give
 * either a refusal or a trigger. RunWindowUnit carries out a single run on the prepared station.
 */
#include "app/screen/window_program.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "app/run/exit_status.h"
#include "app/settings/device_choice.h"
#include "app/settings/program_folder.h"
#include "app/settings/simulator_scenario.h"
#include "app/settings/station_file.h"
#include "app/station/production_loop.h"
#include "app/station/unit_run.h"
#include "base/utf8.h"
#include "flashlink_version.h"

namespace burnbox {

// The caption's version is the programs' version of the build.
static_assert(std::string_view(kTitleSuffix) == " Ver " BURNBOX_VERSION);

namespace {

std::string Lower(std::string text) {
  // The lambda takes unsigned char because tolower is undefined for a negative char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Returns the lower-case name of a switch, or nothing for a plain argument. Anything after one or
// two dashes counts as a switch, known or not. After a slash only the listed names do, because an
// absolute path may start with a slash too: "/P" gives "p", while "/home/a.ini" stays a file name.
std::optional<std::string> SwitchName(const std::string& argument) {
  static const std::vector<std::string> known = {"p",           "pt",        "dde",
                                                 "register",    "regserver", "unregister",
                                                 "unregserver", "embedding", "automation"};
  if (argument.starts_with("--")) {
    return Lower(argument.substr(2));
  }
  if (argument.starts_with('-')) {
    return Lower(argument.substr(1));
  }
  if (argument.starts_with('/')) {
    std::string name = Lower(argument.substr(1));
    if (std::find(known.begin(), known.end(), name) != known.end()) {
      return name;
    }
  }
  return std::nullopt;
}

#ifdef _WIN32
constexpr char kDeviceHelp[] =
    "  --device SEL  take only this device (a USB serial number, or the USB port as the\n"
    "                Device Manager shows it, Port_#0004.Hub_#0001, or its location path\n"
    "                as burnbox-cli --list-devices shows it; as FLASHLINK_DEVICE). One copy\n"
    "                runs per device, so windows for different devices run side by side.\n";
constexpr char kSettingsHelp[] = "IAP\\IAP.ini";
#else
constexpr char kDeviceHelp[] =
    "  --device SEL  take only this device (a hidraw node, a USB serial number or a\n"
    "                USB port path such as 1-1.4; as FLASHLINK_DEVICE). One copy runs\n"
    "                per device, so windows for different devices run side by side.\n";
constexpr char kSettingsHelp[] = "IAP/IAP.ini";
#endif

// The system's default station file, as the help names it.
std::string StationFileHelp() {
#ifdef _WIN32
  return "%ProgramData%\\Burnbox\\station.ini";
#else
  return flashlink::Utf8FromPath(DefaultStationFile());
#endif
}

// Takes `--name VALUE` (or `--name=VALUE`) out of the arguments: the last one given, in
// `value`; false when one is given without a value.
bool TakeValueArgument(std::vector<std::string>& arguments, const std::string& name,
                       std::string& value) {
  // Turns false on the first occurrence without a value and stays so, even if a later one is
  // complete. For "--station a --station=b" the result is true and value ends as "b"; for
  // "--station a --station=" it is false and value keeps "a".
  bool complete = true;
  for (auto argument = arguments.begin(); argument != arguments.end();) {
    std::string given;
    if (*argument == name) {
      // erase returns the element after the removed one, which is the option's value if there is
      // one. The end has to be tested again before it is read.
      argument = arguments.erase(argument);
      if (argument != arguments.end()) {
        given = *argument;
        argument = arguments.erase(argument);
      }
    } else if (argument->rfind(name + "=", 0) == 0) {
      // Skips the name and the equals sign, so further equals signs stay part of the value.
      given = argument->substr(name.size() + 1);
      argument = arguments.erase(argument);
    } else {
      ++argument;
      continue;
    }
    if (given.empty()) {
      complete = false;
      continue;
    }
    value = std::move(given);
  }
  return complete;
}

// `file` made absolute from the current directory, the folder the program was started in.
std::string AbsoluteFile(const std::string& file) {
  // With an error code the call does not throw for a file system error but returns an empty path;
  // the text as given is then used.
  std::error_code ignored;
  const std::filesystem::path absolute =
      std::filesystem::absolute(flashlink::PathFromUtf8(file), ignored);
  return absolute.empty() ? file : flashlink::Utf8FromPath(absolute);
}

}  // namespace

std::optional<std::string> HelpOrVersionText(const std::vector<std::string>& arguments) {
  // The first matching argument decides: with both --version and --help given, whichever stands
  // earlier is printed.
  for (const std::string& argument : arguments) {
    if (argument == "--version") {
      return "burnbox " BURNBOX_VERSION "\nFlashlink library " FLASHLINK_VERSION "\n";
    }
    if (argument == "--help" || argument == "-h") {
      // The explicit std::string makes the following plus signs string concatenation; two literals
      // could not be added.
      return std::string(
                 "Usage: burnbox\n"
                 "Burnbox: updates the touch controller's chips as its settings file "
                 "says, in one\nwindow, without input. The settings are ") +
             kSettingsHelp +
             " in the program's folder; their\n"
             "relative paths are taken from that folder. Before any device is touched, the\n"
             "settings and the files of the phases that are on are checked, and a run that\n"
             "cannot give a programmed unit is refused with the reason. On success the window\n"
             "closes itself; on failure it shows the failed phase, the library's last error and\n"
             "the next step, and waits to be closed. One copy runs at a time.\n"
             "\n" +
             kDeviceHelp +
             "  --loop        the production loop (as Loop=1 in the settings' [Station]):\n"
             "                program each board as it arrives, show its result in green or\n"
             "                red until it is removed, and count the units beneath the status\n"
             "                line; the window stays open between units and closes only when\n"
             "                asked to while it waits for a board\n"
             "  --loop=key    the same for a bridge board that stays connected: Enter starts\n"
             "                each board\n"
             "  --loop=scan   the same, each unit started by its label, scanned into the\n"
             "                window (the label, then Enter or Tab); a label that is no\n"
             "                label of the station, or has passed before, is refused and\n"
             "                the window waits for the next scan. Needs --record\n"
             "  --record FILE the loop appends one JSON line per unit to FILE (its number,\n"
             "                device, images with their SHA-256, phases, pages, result)\n"
             "  --metrics FILE\n"
             "                the loop keeps the station's figures in FILE, in Prometheus's\n"
             "                text format (default: the station file's MetricsFile=)\n"
             "  --station FILE\n"
             "                the station's own settings file (Name, Operator, UnitIdPattern,\n"
             "                AllowReprogram) in place of " +
             StationFileHelp() +
             "\n"
             "  --operator TEXT\n"
             "                the operator that each record line names\n"
             "  -h, --help    print this text and exit\n"
             "  --version     print the version and exit\n"
             "\n"
             "Exit status: 0 on success, otherwise the result code's magnitude (-2 no device\n"
             "gives 2, -109 a page that never programs gives 109); 64 arguments that cannot\n"
             "be used (--loop=scan without --record); 66 a settings or firmware file that\n"
             "cannot be read, 75 another copy runs or the device is in use, 78 settings or\n"
             "files that cannot give a programmed unit.\n"
             "burnbox-cli, beside it, runs the same update in a terminal (burnbox-cli --help).\n";
    }
  }
  return std::nullopt;
}

std::string InstanceUid(const char* device) {
  // No device and an empty one both share the plain identifier, so such copies count as the same
  // instance.
  if (device == nullptr || *device == '\0') {
    return kBurnboxUid;
  }
  // FNV-1a: the same in every build, so every copy for the device finds every other.
  std::uint64_t hash = 14695981039346656037ull;
  for (const char* c = device; *c != '\0'; ++c) {
    // The exclusive or comes before the multiplication, and unsigned overflow wraps by definition.
    // The cast keeps bytes from 0x80 up from being sign-extended, which would give different
    // hashes where char is signed and where it is not.
    hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
  }
  char suffix[24];
  // Padding to 16 digits gives every suffix the same length: with the dash and the terminating
  // zero 18 bytes, which fit the buffer.
  std::snprintf(suffix, sizeof suffix, "-%016llx", static_cast<unsigned long long>(hash));
  return kBurnboxUid + std::string(suffix);
}

// Takes every --device out of the arguments and returns the last one. An empty optional means the
// option was absent, which a caller can tell from a device given as empty text.
std::optional<std::string> TakeDeviceArgument(std::vector<std::string>& arguments) {
  std::optional<std::string> device;
  for (auto it = arguments.begin(); it != arguments.end();) {
    if (*it == "--device") {
      // Without a value it names no device, as --device "" does.
      device = it + 1 != arguments.end() ? *(it + 1) : std::string();
      // Removes the option together with its value, or the option alone when it ends the list, so
      // the erased range never passes the end.
      it = arguments.erase(it, it + (it + 1 != arguments.end() ? 2 : 1));
    } else if (it->starts_with("--device=")) {
      device = it->substr(9);
      it = arguments.erase(it);
    } else {
      ++it;
    }
  }
  if (device) {
    // Applied once, to the last value, after the loop; an absent option does not reach it.
    device = GivenSelector(*device);
  }
  return device;
}

ShellCommandLine ParseShellCommand(const std::vector<std::string>& arguments) {
  ShellCommandLine info;
  for (const std::string& argument : arguments) {
    // A dashed name that matches no branch below is ignored: it neither changes the command nor
    // becomes the file name. Where several known switches are given, the last one decides.
    const std::optional<std::string> name = SwitchName(argument);
    if (!name) {
      // The first plain argument is the file; a print-to's printer, driver and port
      // follow it.
      if (info.fileName.empty()) {
        // Later plain arguments are skipped, so "/pt a.ini printer driver port" keeps a.ini.
        info.fileName = argument;
      }
      continue;
    }
    if (*name == "pt") {
      info.shellCommand = ShellCommand::kFilePrintTo;
    } else if (*name == "p") {
      info.shellCommand = ShellCommand::kFilePrint;
    } else if (*name == "dde") {
      info.shellCommand = ShellCommand::kFileDde;
    } else if (*name == "register" || *name == "regserver") {
      info.shellCommand = ShellCommand::kAppRegister;
    } else if (*name == "unregister" || *name == "unregserver") {
      info.shellCommand = ShellCommand::kAppUnregister;
    } else if (*name == "embedding" || *name == "automation") {
      info.shellCommand = ShellCommand::kFileNothing;
    }
  }
  // Checked after all arguments, since a switch may follow the file. Only a command that no switch
  // changed becomes an open; "a.ini /p" remains a print.
  if (info.shellCommand == ShellCommand::kFileNew && !info.fileName.empty()) {
    info.shellCommand = ShellCommand::kFileOpen;
  }
  return info;
}

PreparedRun PrepareWindowRun(const std::filesystem::path& folder, RunState& run,
                             const std::string& stationFile, const std::string& operatorName) {
  std::string error;
  // A folder that cannot be entered does not end the preparation: the message is kept and put
  // before the station's notes below.
  const bool entered = EnterProgramFolder(folder, error);
  if (entered) {
    run.programFolder = flashlink::Utf8FromPath(folder);
  }
  // The library chooses its devices before the check reads anything: a simulator scenario
  // that cannot be loaded is a setup error, said before anything is tried.
  std::string platformError = ChooseLibraryPlatform();
  PreparedRun prepared;
  prepared.station = std::make_shared<Station>();
  Station& station = *prepared.station;
  // Empty text becomes nullopt, so that StationFileFor is told no file was given instead of
  // receiving an empty path.
  station.UseStationFile(StationFileFor(
      stationFile.empty() ? std::nullopt : std::optional(flashlink::PathFromUtf8(stationFile))));
  // The station file and the operator are handed over before Prepare, and the results are read
  // only after it. The platform error goes into Prepare as well, so it can take part in the
  // check's verdict.
  station.SetOperator(operatorName);
  station.Prepare(SettingsFileIn(folder), std::move(platformError));
  prepared.settingsFile = station.SettingsFile();
  prepared.phases = station.Phases();
  prepared.lastPageMustConfirm = station.Settings().station.lastPageMustConfirm;
  prepared.loop = station.Settings().station.loop;
  prepared.check = station.Check();
  prepared.notes = station.Notes();
  if (!entered) {
    // Placed first, so the reader sees the folder problem before any note that may follow from it.
    prepared.notes.insert(prepared.notes.begin(), error);
  }
  station.FreshRun(run);
  return prepared;
}

// Decides between a refusal and a start. A failed check comes first, so its reason is reported
// even if the arguments do not fit together either. On each refusal the function returns before
// start.trigger is assigned.
WindowStart StartOf(const PreparedRun& prepared, LoopTrigger asked, const std::string& recordFile) {
  WindowStart start;
  if (!prepared.check.Passed()) {
    start.refusalStatus = prepared.check.exitStatus;
    start.refusal = prepared.check.reason;
    return start;
  }
  // A loop asked for on the command line wins over the settings. With Loop=1 in the settings,
  // asking for kKey gives kKey, and asking for nothing gives kArrival.
  const LoopTrigger trigger = asked != LoopTrigger::kNone ? asked
                              : prepared.loop             ? LoopTrigger::kArrival
                                                          : LoopTrigger::kNone;
  // Tested on the resolved trigger, not on the argument: a record file without --loop is accepted
  // when the settings turn the loop on.
  if (trigger == LoopTrigger::kNone && !recordFile.empty()) {
    start.refusalStatus = kExitUsage;
    start.refusal = kRecordWithoutLoopReason;
    return start;
  }
  if (trigger == LoopTrigger::kScan && recordFile.empty()) {
    start.refusalStatus = kExitUsage;
    start.refusal = kScanNeedsRecord;
    return start;
  }
  start.trigger = trigger;
  return start;
}

namespace {

// A window's single run: the worker on the calling thread, the window as its view.
class SingleRunHost : public UnitHost {
 public:
  // Holds the view by reference, so the view must outlive the host; the pause function is owned.
  SingleRunHost(UpdateView& view, std::function<void(std::chrono::milliseconds)> pause)
      : view_(view), pause_(std::move(pause)) {}
  void RunWorker(RunState& /*run*/, UnitRecord& /*record*/, const Update& update) override {
    // Runs the update at once on the calling thread, so RunWorker returns only when it is done.
    update(view_, {pause_, {}});
  }

 private:
  UpdateView& view_;
  std::function<void(std::chrono::milliseconds)> pause_;
};

}  // namespace

void RunWindowUnit(const PreparedRun& prepared, RunState& run, UpdateView& view,
                   const std::function<void(std::chrono::milliseconds)>& pause) {
  // The host and the unopened record live on this stack frame for the length of the RunUnit call,
  // whose return value is dropped.
  SingleRunHost host(view, pause);
  RecordFile none;  // a window's single run keeps no record
  static_cast<void>(RunUnit(*prepared.station, run, nullptr, host, none, ActiveScenario()));
}

LoopArgument TakeLoopArgument(std::vector<std::string>& arguments) {
  LoopArgument loop;
  for (auto argument = arguments.begin(); argument != arguments.end();) {
    // Refers to the element inside the vector, so it must not be read after the erase below. The
    // value is a copy for that reason.
    const std::string& text = *argument;
    if (text != "--loop" && text.rfind("--loop=", 0) != 0) {
      ++argument;
      continue;
    }
    // A bare --loop stands for arrival. "--loop=key" loses its first seven characters and leaves
    // "key"; "--loop=" leaves an empty value, which ends in the error branch.
    const std::string value = text == "--loop" ? "arrival" : text.substr(7);
    if (value == "arrival") {
      loop.trigger = LoopTrigger::kArrival;
    } else if (value == "key") {
      loop.trigger = LoopTrigger::kKey;
    } else if (value == "scan") {
      loop.trigger = LoopTrigger::kScan;
    } else {
      // A later valid --loop sets the trigger but does not clear this message, so one bad value is
      // enough for an error.
      loop.error = "--loop takes arrival, key or scan, not '" + value + "'";
    }
    loop.given = true;
    argument = arguments.erase(argument);
  }
  return loop;
}

RecordArgument TakeRecordArgument(std::vector<std::string>& arguments) {
  RecordArgument record;
  for (auto argument = arguments.begin(); argument != arguments.end();) {
    std::string file;
    if (*argument == "--record") {
      // The iterator now stands on the file name or at the end; in the latter case file stays
      // empty and is reported below.
      argument = arguments.erase(argument);
      if (argument != arguments.end()) {
        file = *argument;
        argument = arguments.erase(argument);
      }
    } else if (argument->rfind("--record=", 0) == 0) {
      file = argument->substr(9);
      argument = arguments.erase(argument);
    } else {
      ++argument;
      continue;
    }
    if (file.empty()) {
      // An earlier file is kept, but the error remains set whatever follows.
      record.error = "--record needs the record file";
      continue;
    }
    record.file = AbsoluteFile(file);
  }
  return record;
}

// Collects the loop's and the station's options from one list, shrinking it step by step. Only one
// error is kept, the first in the order loop, record, station, metrics, operator, wherever the
// options stood on the command line.
WindowArguments TakeWindowArguments(std::vector<std::string>& arguments) {
  const LoopArgument loop = TakeLoopArgument(arguments);
  RecordArgument record = TakeRecordArgument(arguments);
  WindowArguments asked;
  asked.loop = loop.trigger;
  asked.recordFile = std::move(record.file);
  asked.error = !loop.error.empty() ? loop.error : record.error;
  // TakeValueArgument has to stay on the left of the condition: it must run, and remove its
  // option, even when an earlier error is already recorded.
  if (!TakeValueArgument(arguments, "--station", asked.stationFile) && asked.error.empty()) {
    asked.error = "--station needs the station file";
  }
  // Empty means no file was named and has to stay empty, because PrepareWindowRun tells the two
  // cases apart by it.
  if (!asked.stationFile.empty()) {
    asked.stationFile = AbsoluteFile(asked.stationFile);
  }
  if (!TakeValueArgument(arguments, "--metrics", asked.metricsFile) && asked.error.empty()) {
    asked.error = "--metrics needs the figures' file";
  }
  if (!asked.metricsFile.empty()) {
    asked.metricsFile = AbsoluteFile(asked.metricsFile);
  }
  // Plain text, not a path, so it is passed on as typed.
  if (!TakeValueArgument(arguments, "--operator", asked.operatorName) && asked.error.empty()) {
    asked.error = "--operator needs the operator's name";
  }
  return asked;
}

}  // namespace burnbox
