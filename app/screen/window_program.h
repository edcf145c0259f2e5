// What the two one-button windows share, the Qt window on Linux and the Win32 window on
// Windows: the program's unique id and its one-copy text, the reading of its command line,
// the ids of its timers, its caption suffixes, and the preparation of its one run (the
// program folder, the settings, the check before the run, the library's platform, the
// private copies of the checked files, the page count).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/check/preflight.h"
#include "app/run/run_state.h"
#include "app/run/update_view.h"
#include "app/screen/screen.h"
#include "app/settings/settings.h"
#include "app/station/station.h"
#include "app/station/unit_watch.h"

namespace burnbox {

// The program's unique id: it names the single-instance guard's lock, socket, mutex and
// registered message. The same in every build, so that every copy of the program finds
// every other.
inline constexpr char kBurnboxUid[] = "{6E0B3F52-9A47-4C1D-B8E3-25F7A1D04C96}";

inline constexpr char kSingleInstanceText[] = "Only allow single instance.\nError= -999";

// The exit status of a copy that found another copy running. As the console's own
// statuses, it comes from the BSD list (a temporary failure: try again later), so that it
// never reads as a result code's magnitude.
inline constexpr int kExitAlreadyRunning = 75;

// The ids of the window's two timers: the start of the update, and the one-second clock.
inline constexpr int kStartTimer = 123;
inline constexpr int kClockTimer = 11;

inline constexpr char kTitleSuffix[] = " Ver 1.1";
// Appended to the caption when the run is on the simulator (FLASHLINK_SIMULATE).
inline constexpr char kSimulatedTitleSuffix[] = " - SIMULATED";
// The text that `burnbox --help` (or -h) and `burnbox --version` print, for the program's
// arguments after its name; none for any other command line, which runs the update. Read
// before anything else, so that asking for help never touches a device or needs a display.
std::optional<std::string> HelpOrVersionText(const std::vector<std::string>& arguments);

// The single-instance guard's id for the device that FLASHLINK_DEVICE (or --device)
// selects: kBurnboxUid itself without one, else kBurnboxUid and a hash of the selector (a
// selector may hold characters that a name of the system's cannot), so the one-copy rule
// holds per device.
std::string InstanceUid(const char* device);

// Takes `--device SEL` (or `--device=SEL`) out of the arguments; the last one given. An
// empty one (or `--device` last, without a value) comes back as a blank, which the library
// refuses as naming no device.
std::optional<std::string> TakeDeviceArgument(std::vector<std::string>& arguments);

// What a copy was started to do, read from its command line the way the other platform's
// application framework reads it.
enum class ShellCommand {
  kFileNew,        // a plain start
  kFileOpen,       // a file named
  kFilePrint,      // -p file
  kFilePrintTo,    // -pt file printer driver port
  kFileDde,        // -dde
  kAppRegister,    // -register, -regserver
  kAppUnregister,  // -unregister, -unregserver
  kFileNothing,    // -embedding, -automation
};

struct ShellCommandLine {
  ShellCommand shellCommand = ShellCommand::kFileNew;
  std::string fileName;
  bool operator==(const ShellCommandLine&) const = default;
};

// The arguments after the program's name. A switch starts with one or two dashes and is
// read without regard to case; so does the slash form of a known switch ("/p"), since any
// other text that starts with a slash is a path on Linux. Unknown switches are passed over.
// The first other argument is the file name.
ShellCommandLine ParseShellCommand(const std::vector<std::string>& arguments);

// The window's run, ready to start: what the settings and the check before the run gave.
struct PreparedRun {
  // The station the run and a loop's units are programmed from (its check passed or not).
  std::shared_ptr<Station> station;
  std::filesystem::path settingsFile;
  PhaseSettings phases;
  bool lastPageMustConfirm = false;
  // [Station] Loop=1: the production loop, as --loop.
  bool loop = false;
  // The check's outcome; a refused run never starts.
  PreflightResult check;
  // What the program says on its terminal before the run: the settings' and the check's
  // notes, and a program folder that cannot be entered.
  std::vector<std::string> notes;
};

// The window's initialisation from the program folder on: makes `folder` the current
// directory (its settings' relative paths name files beside the program), lets the library
// choose its devices (a simulator scenario that cannot be loaded is refused), prepares the
// station (the settings read, checked before any device is touched, the checked files'
// private copies made) and sets `run` up from it: its parameter record, and its pages when
// the check passed. The station's own settings file is `stationFile` (--station, absolute),
// else the system's default one (DefaultStationFile); `operatorName` (--operator), when not
// empty, is the operator in place of that file's. A station file that cannot be taken
// refuses the run.
PreparedRun PrepareWindowRun(const std::filesystem::path& folder, RunState& run,
                             const std::string& stationFile = {},
                             const std::string& operatorName = {});

// How a window's run starts once its station is prepared: the loop it runs (`asked` on the
// command line, else the settings' Loop=1 on arrivals, else a single run), or why it never
// starts: the check's refusal, a record asked for without a loop, or a scanning loop without
// a record, which keeps its passed labels beside it (kExitUsage, as the console's loop).
struct WindowStart {
  LoopTrigger trigger = LoopTrigger::kNone;  // kNone too when it never starts
  int refusalStatus = 0;                     // 0: it starts
  std::string refusal;
};
WindowStart StartOf(const PreparedRun& prepared, LoopTrigger asked, const std::string& recordFile);

// The window's single run on its prepared station, on the calling thread (the window's
// worker), shown through `view`, with the worker's waits taken by `pause`.
void RunWindowUnit(const PreparedRun& prepared, RunState& run, UpdateView& view,
                   const std::function<void(std::chrono::milliseconds)>& pause);

// The loop a window runs: --loop, --loop=key or --loop=scan among its arguments (taken out of
// them), else the settings' Loop=1 (arrivals); kNone for a single run. A --loop with another
// value is refused with a usage text.
struct LoopArgument {
  LoopTrigger trigger = LoopTrigger::kNone;
  bool given = false;
  std::string error;
};
LoopArgument TakeLoopArgument(std::vector<std::string>& arguments);

// The production record that a window's loop appends each unit's line to: --record FILE or
// --record=FILE among its arguments (taken out of them), made absolute from the folder the
// program was started in; empty when not given. One without a file is refused.
struct RecordArgument {
  std::string file;
  std::string error;
};
RecordArgument TakeRecordArgument(std::vector<std::string>& arguments);

// What a window's own arguments ask for beyond the device: its loop, its record, the
// station's own settings file (--station FILE, made absolute as the record is; empty: the
// system's default one) and the operator (--operator TEXT; empty: the station file's). Each
// switch may also be given as --switch=value. `error` says what is wrong with them (the
// program then ends with the usage status).
struct WindowArguments {
  LoopTrigger loop = LoopTrigger::kNone;
  std::string recordFile;
  // The station's figures (--metrics FILE, made absolute as the record is); empty: the station
  // file's MetricsFile=.
  std::string metricsFile;
  std::string stationFile;
  std::string operatorName;
  std::string error;
};
WindowArguments TakeWindowArguments(std::vector<std::string>& arguments);

// The refusal of a window's --record without its loop: a single run's record is
// burnbox-cli's.
inline constexpr char kRecordWithoutLoopReason[] =
    "--record keeps the production loop's record (--loop, or Loop=1 in [Station]); "
    "burnbox-cli --record keeps a single run's";

}  // namespace burnbox
