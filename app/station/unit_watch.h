// The production loop's core, shared by the console and the two windows: which unit is
// next, as the library's device watch tells the arrivals and removals; the running counts;
// and the states of the settings file and the checked files, so that a loop checks them
// again once one of them changed. One run of a loop is exactly a single run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Flashlink.h"
#include "app/settings/settings.h"

namespace burnbox {

// What starts each unit of a production loop.
enum class LoopTrigger {
  kNone,     // a single run
  kArrival,  // the selected device's arrival
  kKey,      // the operator's key (a bridge board that stays while boards change on its cable)
};

// How long a USB touch device may be away during and after its own update (its switch to the
// IAP mode, its restart) and still be the same unit.
inline constexpr int kTouchDeviceSettleMs = 5000;

// Where a unit's device sits, as the record names it; empty texts are not known.
struct UnitDevice {
  std::int32_t number = 0;  // from 1
  std::string node;
  std::string serial;
  std::string port;
};

// The running counts of a loop.
struct LoopCounts {
  int passed = 0;
  int failed = 0;
  int Units() const { return passed + failed; }
  // Passed units in percent of all, 0 before the first.
  double YieldPercent() const;
  // Units per hour over `elapsedMs`; 0 when no time has passed.
  double UnitsPerHour(std::int64_t elapsedMs) const;
};

// "passed 2, failed 1, yield 66.7%, 412 units/h".
std::string CountsText(const LoopCounts& counts, std::int64_t elapsedMs);

// Which unit an interface belongs to: its serial number and USB port, which a touch device
// keeps through its switch to the IAP mode; its node when it has neither.
std::string UnitKey(const std::string& node, const std::string& serial, const std::string& port);

// The settle time of a loop: `asked` when it is 0 or more; else none for a bridge board,
// which never leaves by itself, and kTouchDeviceSettleMs for a USB touch device.
std::int64_t SettleTimeMs(int asked, bool viaBridge);

// The units that the library's device watch tells, and which one a loop takes next. A unit
// is taken once; it must have been away for the settle time before it (or any other unit)
// is taken again, so a unit that stays plugged in is never programmed twice and a touch
// device that comes back from its own mode switch is the same unit.
class UnitWatch {
 public:
  // `selector`: the operator's device (--device); empty: any, one unit at a time.
  UnitWatch(std::string selector, std::int64_t settleMs);
  // Ends the library's watch that Start began (its threads go before the program ends).
  ~UnitWatch();
  UnitWatch(const UnitWatch&) = delete;
  UnitWatch& operator=(const UnitWatch&) = delete;

  // Starts the library's watch and takes in the interfaces present; false when this system
  // tells no arrivals (Problem() says why; Listed() whether it at least listed the present).
  bool Start();
  bool Listed() const { return listed_; }

  // Waits up to `timeoutMs` for the watch's next event and takes it in; false when the watch
  // tells nothing on this system (Problem() says why).
  bool Next(int timeoutMs);

  // The kind of the last event that Next took in.
  std::int32_t LastKind() const { return lastKind_; }
  // The library's clock at the last event.
  std::int64_t Now() const { return now_; }
  const std::string& Problem() const { return problem_; }

  // Forgets the taken units that have been away for the settle time; true when one was.
  bool ForgetGoneUnits();
  // True while a unit that was taken has not gone for the settle time.
  bool Busy() const { return !taken_.empty(); }
  // The unit to take next: the first selected unit that came, once no taken unit is left.
  std::optional<UnitDevice> NextUnit() const;
  // The first selected unit present, whether taken or not (the bridge of a key loop).
  std::optional<UnitDevice> SelectedUnit() const;
  // Marks the unit as taken; without the operator's selector the library's selector is set
  // to it, so that its run takes this unit and no other plugged in beside it.
  void Take(const UnitDevice& unit);
  // The longest wait before a taken unit's settle time ends, at most `limit`.
  std::int64_t WaitLimit(std::int64_t limit) const;

 private:
  struct Unit {
    std::string key;
    UnitDevice device;  // named by the first of its interfaces that the watch told
    bool selected = false;
    std::set<std::string> interfaces;  // node and product ID
  };

  bool Selected(const FlashlinkDeviceEvent& event) const;
  void Arrived(const FlashlinkDeviceEvent& event);
  void Removed(const FlashlinkDeviceEvent& event);

  std::string selector_;
  std::int64_t settleMs_;
  std::vector<Unit> units_;  // present, in the order they came
  // The units taken that have not gone yet; with the time they were last seen going while
  // they are away (within the settle time).
  std::map<std::string, std::optional<std::int64_t>> taken_;
  std::int32_t lastKind_ = 0;
  std::int64_t now_ = 0;
  std::string problem_;
  bool listed_ = false;
  bool started_ = false;
};

// The state of the settings file and of the files of the phases it switches on, as they
// were when checked (size and time of the last change; none for a file that is not there).
class FileStamps {
 public:
  // Takes the files' states now; done before they are read, so that a change while they
  // are read is seen at the next unit.
  void Take(const std::filesystem::path& settingsFile, const PhaseSettings& phases);
  // Replaces the settings file's state by an earlier one (taken before it was read).
  void KeepSettingsStamp(const FileStamps& before);
  // True when a file's state differs from the one taken.
  bool Changed() const;

 private:
  struct Stamp {
    std::string path;
    std::optional<std::pair<std::uintmax_t, std::filesystem::file_time_type>> state;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp Of(const std::string& path);

  std::vector<Stamp> stamps_;
};

}  // namespace burnbox
