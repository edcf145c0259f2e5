/*
 * Decides which plugged-in unit a loop takes next, and tells whether checked files have changed
 * since. Library events come in through Next, which moves the clock and updates two tables: the
 * units present, and the units taken, with the time they left once they are away. A taken unit
 * holds back NextUnit until ForgetGoneUnits drops it, so a loop has to call that after taking in
 * events. The clock moves with the events alone, not with the PC's time. FileStamps shares no
 * state with the watch.
 */
#include "app/station/unit_watch.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "app/check/image_digest.h"
#include "base/utf8.h"

namespace burnbox {

namespace {

// The largest file whose bytes a stamp reads: far beyond an image (1024 pages) or a
// settings file.
constexpr std::uintmax_t kMaxStampedBytes = std::uintmax_t{16} << 20;

FlashlinkDeviceEvent EmptyEvent() {
  FlashlinkDeviceEvent event{};
  event.size = static_cast<std::int32_t>(sizeof(FlashlinkDeviceEvent));
  return event;
}

// The product ID is part of the name, so a device that changes its product ID on the same node
// counts as another interface.
std::string InterfaceOf(const FlashlinkDeviceEvent& event) {
  return std::string(event.node) + "#" + std::to_string(event.productId);
}

}  // namespace

double LoopCounts::YieldPercent() const {
  return Units() == 0 ? 0.0 : 100.0 * passed / Units();
}

// 5 units in 90000 ms give 5 * 3600000 / 90000 = 200 units per hour.
double LoopCounts::UnitsPerHour(std::int64_t elapsedMs) const {
  return elapsedMs <= 0 ? 0.0 : Units() * 3600000.0 / static_cast<double>(elapsedMs);
}

std::string CountsText(const LoopCounts& counts, std::int64_t elapsedMs) {
  char text[160];
  std::snprintf(text, sizeof(text), "passed %d, failed %d, yield %.1f%%, %.0f units/h",
                counts.passed, counts.failed, counts.YieldPercent(),
                counts.UnitsPerHour(elapsedMs));
  return text;
}

// The node is left out as soon as a serial number or port is known, so a device that comes back
// under another node keeps its key.
std::string UnitKey(const std::string& node, const std::string& serial, const std::string& port) {
  if (serial.empty() && port.empty()) {
    return "node " + node;
  }
  return "serial " + serial + " port " + port;
}

std::int64_t BounceTimeMs(int asked) {
  return asked >= 0 ? asked : kBounceMs;
}

std::vector<std::int32_t> UnitProducts(const CIIapParam& param) {
  constexpr std::int32_t kIapProduct = 0x0b;
  if (param.viaBridge) {
    return {kIapProduct};
  }
  if (param.pid == 0) {
    return {};
  }
  return {param.pid, kIapProduct};
}

UnitWatch::UnitWatch(std::string selector, std::int64_t bounceMs,
                     std::vector<std::int32_t> products)
    : selector_(std::move(selector)), bounceMs_(bounceMs), products_(std::move(products)) {}

UnitWatch::~UnitWatch() {
  if (started_) {
    static_cast<void>(FlashlinkWatchEnd());
  }
}

bool UnitWatch::Start() {
  // Set before the library is asked, so the destructor ends the watch even when the start fails.
  started_ = true;
  const int present = FlashlinkWatchDevices();
  if (present < 0) {
    problem_ = "the arrival and removal of devices cannot be watched";
    return false;
  }
  listed_ = true;
  for (int i = 0; i < present; ++i) {
    FlashlinkDeviceEvent event = EmptyEvent();
    if (FlashlinkWatchPresent(i, &event) == 1) {
      // The clock goes first, since Arrived compares it with the times at which taken units left.
      now_ = event.timeMs;
      Arrived(event);
    }
  }
  // The start on the library's clock.
  return Next(0);
}

bool UnitWatch::Selected(const FlashlinkDeviceEvent& event) const {
  // Only the kind of device the settings program is a unit: not the PC's own touch screen
  // beside a station of bridge boards.
  if (!products_.empty() &&
      std::find(products_.begin(), products_.end(), event.productId) == products_.end()) {
    return false;
  }
  // Without a selector of the operator's, the loop sets one per unit itself.
  return selector_.empty() || event.selected == 1;
}

void UnitWatch::Arrived(const FlashlinkDeviceEvent& event) {
  const std::string key = UnitKey(event.node, event.serial, event.port);
  auto unit =
      std::find_if(units_.begin(), units_.end(), [&](const Unit& u) { return u.key == key; });
  if (unit == units_.end()) {
    units_.push_back({key, {0, event.node, event.serial, event.port}, false, {}});
    unit = std::prev(units_.end());
  }
  // One matching interface selects the whole unit, and a later one that does not match leaves it
  // selected.
  unit->selected = unit->selected || Selected(event);
  unit->interfaces.insert(InterfaceOf(event));
  // With a bounce time of 500, a unit that left at 1000 is the same one at 1499. At 1500 its
  // leaving time stays, so ForgetGoneUnits drops it and NextUnit can offer it as a new unit.
  if (const auto taken = taken_.find(key);
      taken != taken_.end() && taken->second && now_ < ForgetAt(key, *taken->second)) {
    taken->second.reset();  // back within the bounce time: the same unit
  }
}

void UnitWatch::Removed(const FlashlinkDeviceEvent& event) {
  const std::string key = UnitKey(event.node, event.serial, event.port);
  const auto unit =
      std::find_if(units_.begin(), units_.end(), [&](const Unit& u) { return u.key == key; });
  if (unit != units_.end()) {
    unit->interfaces.erase(InterfaceOf(event));
    if (!unit->interfaces.empty()) {
      return;  // another interface of the unit is still there
    }
    units_.erase(unit);
  }
  // Reached once no interface of the unit is left. The time starts the bounce; a unit that was not
  // taken has no entry and needs none.
  if (const auto taken = taken_.find(key); taken != taken_.end()) {
    taken->second = now_;
  }
}

bool UnitWatch::Next(int timeoutMs) {
  FlashlinkDeviceEvent event = EmptyEvent();
  if (FlashlinkWatchWait(timeoutMs, &event) != 1) {
    problem_ = "the watch refused the wait";
    return false;
  }
  // Events of any kind move the clock, and one with an earlier time does not turn it back. The
  // last event is stored before the switch, so the caller can see its kind even when this returns
  // false for an unavailable watch.
  now_ = std::max(now_, event.timeMs);
  last_ = {event.kind, event.timeMs, event.node, event.serial, event.port};
  switch (event.kind) {
    case kFlashlinkDeviceArrived:
      Arrived(event);
      break;
    case kFlashlinkDeviceRemoved:
      Removed(event);
      break;
    case kFlashlinkWatchUnavailable:
      problem_ = event.problem;
      return false;
    default:
      break;
  }
  return true;
}

// With a bounce time of 500 and an expected departure by 3000 with 7000 to return, a unit that
// left at 2000 is forgotten at 9000, one that left at 3200 at 3700. The larger time counts, so an
// expected return does not shorten a long bounce time.
std::int64_t UnitWatch::ForgetAt(const std::string& key, std::int64_t absentSince) const {
  std::int64_t at = absentSince + bounceMs_;
  if (const auto expected = expected_.find(key);
      expected != expected_.end() && absentSince <= expected->second.first) {
    at = std::max(at, absentSince + expected->second.second);  // its own run took it away
  }
  return at;
}

// A second call replaces the first: UnitGuard leaves the departure time open while a phase runs
// and narrows it at the phase's end.
void UnitWatch::ExpectReturn(const UnitDevice& unit, std::int64_t departByMs,
                             std::int64_t returnWithinMs) {
  expected_[UnitKey(unit.node, unit.serial, unit.port)] = {departByMs, returnWithinMs};
}

// Half the smallest value is long past, yet leaves room for WaitLimit to subtract the clock
// without overflow. The expected return goes too, or the next unit with this key would inherit it.
void UnitWatch::Release(const UnitDevice& unit) {
  const std::string key = UnitKey(unit.node, unit.serial, unit.port);
  // Away since long before: forgotten at the next look, and a return is no longer its.
  taken_[key] = std::numeric_limits<std::int64_t>::min() / 2;
  expected_.erase(key);
}

bool UnitWatch::ForgetGoneUnits() {
  bool forgot = false;
  for (auto taken = taken_.begin(); taken != taken_.end();) {
    // A taken unit without a leaving time is still plugged in and stays, however long ago its run
    // ended. The comparison is the exact opposite of the one in Arrived, so no moment falls
    // between them.
    if (taken->second && now_ >= ForgetAt(taken->first, *taken->second)) {
      expected_.erase(taken->first);
      taken = taken_.erase(taken);
      forgot = true;
    } else {
      ++taken;
    }
  }
  return forgot;
}

// One taken unit holds back all the others, even those already plugged in beside it.
std::optional<UnitDevice> UnitWatch::NextUnit() const {
  if (Busy()) {
    return std::nullopt;
  }
  return SelectedUnit();
}

std::optional<UnitDevice> UnitWatch::SelectedUnit() const {
  const auto unit =
      std::find_if(units_.begin(), units_.end(), [](const Unit& u) { return u.selected; });
  if (unit == units_.end()) {
    return std::nullopt;
  }
  return unit->device;
}

// An entry without a time means taken and present. A unit known by its node alone leaves the
// library's selector as it was.
void UnitWatch::Take(const UnitDevice& unit) {
  taken_[UnitKey(unit.node, unit.serial, unit.port)].reset();
  if (selector_.empty()) {
    const std::string selector = !unit.serial.empty() ? "serial:" + unit.serial
                                 : !unit.port.empty() ? "port:" + unit.port
                                                      : std::string();
    if (!selector.empty()) {
      static_cast<void>(FlashlinkSelectDevice(selector.c_str(), nullptr, 0));
    }
  }
}

// At clock 2100, a unit that left at 2000 with a bounce time of 500 cuts a limit of 1000 to 400. A
// time already past gives 0, not a negative wait.
std::int64_t UnitWatch::WaitLimit(std::int64_t limit) const {
  for (const auto& [key, absentSince] : taken_) {
    if (absentSince) {
      limit = std::min(limit, ForgetAt(key, *absentSince) - now_);
    }
  }
  return std::max<std::int64_t>(limit, 0);
}

FileStamps::Stamp FileStamps::Of(const std::string& path) {
  std::error_code error;
  const std::filesystem::path file = flashlink::PathFromUtf8(path);
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  const std::filesystem::file_time_type time =
      error ? std::filesystem::file_time_type{} : std::filesystem::last_write_time(file, error);
  // A missing file and one whose size or time cannot be read get the same stamp, so a file that
  // stays missing does not count as changed.
  if (error) {
    return {path, std::nullopt, ""};
  }
  // The bytes themselves: a file of the same size and time may hold others. A file too large
  // to be an image or settings file is told by its size and time alone.
  std::string digest;
  if (size <= kMaxStampedBytes) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Cut to what was really read, as the file may have shrunk since its size was taken.
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    std::string digestError;
    digest = Sha256Hex(bytes, digestError);
  }
  return {path, std::pair(size, time), digest};
}

// Starts the list anew, so Add and Append belong after it. The settings file has to stay first,
// because KeepSettingsStamp replaces the front entry.
void FileStamps::Take(const std::filesystem::path& settingsFile, const PhaseSettings& phases) {
  stamps_ = {Of(flashlink::Utf8FromPath(settingsFile))};
  if (phases.doBootCode) {
    stamps_.push_back(Of(phases.bootCodePath));
  }
  if (phases.doFirmware) {
    stamps_.push_back(Of(phases.firmwarePath));
  }
}

void FileStamps::Add(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    stamps_.push_back(Of(file));
  }
}

void FileStamps::Append(const FileStamps& other) {
  stamps_.insert(stamps_.end(), other.stamps_.begin(), other.stamps_.end());
}

void FileStamps::KeepSettingsStamp(const FileStamps& before) {
  if (!before.stamps_.empty() && !stamps_.empty()) {
    stamps_.front() = before.stamps_.front();
  }
}

// Stamps each file again until one differs; a file that appeared or went away since counts as
// well.
bool FileStamps::Changed() const {
  return std::any_of(stamps_.begin(), stamps_.end(),
                     [](const Stamp& stamp) { return Of(stamp.path) != stamp; });
}

}  // namespace burnbox
