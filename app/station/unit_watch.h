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
  kScan,     // the unit's label, scanned: it starts the unit and names it
};

// A device that goes and comes back within this while no unit runs has bounced (its link
// dropped for a moment): it is still the unit it was, for a bridge board and a touch device
// alike. No one changes a board on a port this fast.
inline constexpr int kBounceMs = 500;

// Where a unit's device sits, as the record names it; empty texts are not known.
struct UnitDevice {
  std::int32_t number = 0;  // from 1
  std::string node;
  std::string serial;
  std::string port;
  // The unit's id in the record: its scanned label, or a USB touch device's own serial number;
  // empty: none (a bridge board's serial number is the fixture's, not the unit's).
  std::string unitId = {};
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

// The bounce time of a loop: `asked` when it is 0 or more, else kBounceMs.
std::int64_t BounceTimeMs(int asked);

// The product IDs of the units that settings with `param` program: the bridge board's in
// bridge mode; in USB mode the touch device's (and 0x0b, as one left in IAP mode shows
// itself); none for a touch product of 0, which takes any of the vendor's.
std::vector<std::int32_t> UnitProducts(const CIIapParam& param);

// The units that the library's device watch tells, and which one a loop takes next. A unit
// is taken once; it must have been away for the bounce time before it (or any other unit)
// is taken again, so a unit that stays plugged in is never programmed twice. Only the
// removals that a unit's own run caused (a touch device's switch into IAP mode and its
// restart) may last longer and still be the same unit (ExpectReturn).
class UnitWatch {
 public:
  // One event as the watch told it.
  struct Event {
    std::int32_t kind = 0;
    std::int64_t timeMs = 0;
    std::string node;
    std::string serial;
    std::string port;
  };

  // `selector`: the operator's device (--device); empty: any, one unit at a time.
  // `products`: the product IDs a unit may show (the kind of device the settings program);
  // empty: any of the vendor's.
  UnitWatch(std::string selector, std::int64_t bounceMs, std::vector<std::int32_t> products = {});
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
  std::int32_t LastKind() const { return last_.kind; }
  // The last event that Next took in.
  const Event& LastEvent() const { return last_; }
  // The library's clock at the last event.
  std::int64_t Now() const { return now_; }
  const std::string& Problem() const { return problem_; }

  // Forgets the taken units that have been away for the bounce time (or, when their own run
  // took them away, past the time it gave them to come back); true when one was.
  bool ForgetGoneUnits();
  // `unit`'s run takes it off the bus itself (a touch device's switch, its restart): a
  // removal of it that begins by `departByMs` (the library's clock) is the run's, and it is
  // still the same unit when it comes back within `returnWithinMs` of leaving.
  void ExpectReturn(const UnitDevice& unit, std::int64_t departByMs, std::int64_t returnWithinMs);
  // `unit` ended by going away while it ran: whatever comes next, itself too, is a new unit.
  void Release(const UnitDevice& unit);
  // True while a unit that was taken has not gone for the bounce time.
  bool Busy() const { return !taken_.empty(); }
  // The unit to take next: the first selected unit that came, once no taken unit is left.
  std::optional<UnitDevice> NextUnit() const;
  // The first selected unit present, whether taken or not (the bridge of a key loop).
  std::optional<UnitDevice> SelectedUnit() const;
  // Marks the unit as taken; without the operator's selector the library's selector is set
  // to it, so that its run takes this unit and no other plugged in beside it.
  void Take(const UnitDevice& unit);
  // The longest wait before a taken unit's bounce time ends, at most `limit`.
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

  // When the taken unit that went at `absentSince` is forgotten.
  std::int64_t ForgetAt(const std::string& key, std::int64_t absentSince) const;

  std::string selector_;
  std::int64_t bounceMs_;
  std::vector<std::int32_t> products_;
  std::vector<Unit> units_;  // present, in the order they came
  // The units taken that have not gone yet; with the time they were last seen going while
  // they are away (within the bounce time).
  std::map<std::string, std::optional<std::int64_t>> taken_;
  // By when a taken unit's own run may take it away, and how long it may stay away then.
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> expected_;
  Event last_;
  std::int64_t now_ = 0;
  std::string problem_;
  bool listed_ = false;
  bool started_ = false;
};

// The state of the settings file and of the files of the phases it switches on, as they
// were when checked: their size, the time of their last change and the SHA-256 of their
// bytes (none for a file that is not there), so that a file replaced by another of the same
// size with its time kept (`cp -p`) is seen too. Reading the files again before a unit costs
// little: an image holds at most 1024 pages, 135 KB.
class FileStamps {
 public:
  // Takes the files' states now; done before they are read, so that a change while they
  // are read is seen at the next unit.
  void Take(const std::filesystem::path& settingsFile, const PhaseSettings& phases);
  // Adds the states of more files (a release's manifest, its signature, the keys).
  void Add(const std::vector<std::string>& files);
  // Adds the states that `other` took.
  void Append(const FileStamps& other);
  // Replaces the settings file's state by an earlier one (taken before it was read).
  void KeepSettingsStamp(const FileStamps& before);
  // True when a file's state differs from the one taken.
  bool Changed() const;

 private:
  struct Stamp {
    std::string path;
    std::optional<std::pair<std::uintmax_t, std::filesystem::file_time_type>> state;
    std::string sha256;  // empty: not read
    bool operator==(const Stamp&) const = default;
  };
  static Stamp Of(const std::string& path);

  std::vector<Stamp> stamps_;
};

}  // namespace burnbox
