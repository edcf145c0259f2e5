// Simulated HID interfaces behind the HID seam. Device models (the bridge board, the USB
// touch device, or a test's script) attach to interfaces: they get every output report
// written to them and schedule input reports with the time they fall due. Interfaces
// appear and vanish by the clock. Works on the virtual clock (it tells the clock what is
// on its way) and on the steady clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/annotated_mutex.h"
#include "link/clock.h"
#include "link/device_watcher.h"
#include "link/handle_table.h"
#include "link/hid_platform.h"
#include "link/report_descriptor.h"

namespace flashlink::sim {

using InterfaceId = int;

struct InterfaceSpec {
  std::string path;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  // Capabilities and value capabilities come from this descriptor through the same
  // parser as on hardware.
  std::vector<std::uint8_t> reportDescriptor;
  // Where the device sits (the node is the path); empty: not told.
  std::string serial;
  std::string usbPort;
  // Present from `appearAt` until `vanishAt` (never, when unset).
  Millis appearAt{0};
  std::optional<Millis> vanishAt;
};

// Where a device model puts its interfaces: below which path, and from when until when the
// device is plugged in (never taken away, when unset).
struct Placement {
  std::string pathPrefix = "/sim";
  Millis pluggedAt{0};
  std::optional<Millis> unpluggedAt;
};

// Queries that a scenario makes fail.
struct QueryFaults {
  bool attributes = false;
  bool caps = false;
  bool valueCaps = false;
  bool open = false;
};

// Sees every report that crosses the seam: `out` for written, `in` for delivered.
using TrafficObserver =
    std::function<void(Millis when, bool out, InterfaceId id, std::span<const std::uint8_t>)>;
// Called on the writer's thread with each output report that reached an interface.
using OutputHandler = std::function<void(std::span<const std::uint8_t> report)>;
// Called on the writer's thread before a report reaches the interface: true when the
// device does not take this one (the writer is held for the whole bound).
using StallFilter = std::function<bool(std::span<const std::uint8_t> report)>;

class SimulatedPlatform final : public HidPlatform, public VirtualClock::Participant {
 public:
  explicit SimulatedPlatform(std::shared_ptr<Clock> clock);
  ~SimulatedPlatform() override;

  SimulatedPlatform(const SimulatedPlatform&) = delete;
  SimulatedPlatform& operator=(const SimulatedPlatform&) = delete;

  Clock& clock() { return *clock_; }

  // --- set-up by device models and tests ---
  InterfaceId AddInterface(InterfaceSpec spec);
  void SetPresence(InterfaceId id, Millis appearAt, std::optional<Millis> vanishAt);
  void SetQueryFaults(InterfaceId id, QueryFaults faults);
  void SetOutputHandler(InterfaceId id, OutputHandler handler);
  // Writes to the interface are not taken: each holds the writer for the whole bound.
  void SetWriteStall(InterfaceId id, bool stall);
  // Writes to the interface that `filter` picks are not taken.
  void SetStallFilter(InterfaceId id, StallFilter filter);
  // The next `count` wake-ups of readers of this interface are lost.
  void LoseWakeUps(InterfaceId id, int count);
  // Another program holds the interface's device: opens fail with reason kBusy.
  void SetHeldElsewhere(InterfaceId id, bool held);
  // Every interface there is now, held by another program.
  void SetAllHeldElsewhere();
  void SetTrafficObserver(TrafficObserver observer);

  // Schedules an input report on every read handle open on the interface at `due`.
  void DeliverReport(InterfaceId id, std::vector<std::uint8_t> report, Millis due);

  // --- what tests look at ---
  int OpenHandleCount() const;
  // How often discovery opened the interface.
  int OpenCount(InterfaceId id) const;
  bool IsPresent(InterfaceId id) const;
  // What the interface at `path` is (IDs and report descriptor), for putting it on a
  // real HID stack; nullopt when no interface has that path.
  std::optional<InterfaceSpec> Describe(const std::string& path) const;
  // Gives every interface added so far the serial number and USB port of one device.
  void SetLocationOfAll(const std::string& serial, const std::string& usbPort);
  // The same for one interface.
  void SetLocation(InterfaceId id, const std::string& serial, const std::string& usbPort);
  // How many interfaces were added: the next one's id.
  InterfaceId InterfaceCount() const;

  // --- HidPlatform ---
  // An interface whose descriptor holds more than one top-level collection shows one path
  // per collection, "<path>#1", "#2", ..., as hidraw does: each with the collection's own
  // capabilities, and its readers get only the collection's input reports (by report ID).
  std::optional<std::vector<std::string>> ListInterfaces() override;
  HidLocation Location(const std::string& path) override;
  HidHandle OpenForRead(const std::string& path) override;
  HidHandle OpenForWrite(const std::string& path) override;
  OpenFailure LastOpenFailure() const override;
  void Close(HidHandle handle) override;
  std::optional<HidAttributes> GetAttributes(HidHandle handle) override;
  std::optional<HidCaps> GetCaps(HidHandle handle) override;
  std::optional<std::vector<HidValueCap>> GetValueCaps(HidHandle handle,
                                                       ReportDirection direction) override;
  ReadResult Read(HidHandle handle, std::uint32_t reportLength) override;
  void WakeReader(HidHandle handle) override;
  void ReaderStopped(HidHandle handle) override;
  WriteStatus Write(HidHandle handle, std::span<const std::uint8_t> report,
                    std::chrono::milliseconds bound) override;
  int LastWriteError(HidHandle handle) override;
  // A stalled write never reaches the device: kNotSent.
  CancelOutcome CancelWrite(HidHandle handle) override;
  void PrioritizeReader(std::thread& reader) override;
  // Arrivals and removals as the interfaces' presence changes on the platform's own clock
  // (the link's; `clock` is not used), each told once its time has come, removals before
  // arrivals of the same instant. On the virtual clock a waiting watcher holds time still
  // while it has something to tell and lets a wait move time to the next change. The
  // platform outlives its watchers.
  std::unique_ptr<DeviceWatcher> WatchDevices(Clock& clock, std::uint16_t vendorId) override;

  // --- VirtualClock::Participant ---
  std::optional<Millis> NextDue(Millis now) override;
  void TimeAdvanced(Millis now) override;

 private:
  struct Interface {
    InterfaceSpec spec;
    std::optional<ReportDescriptorInfo> descriptor;
    QueryFaults faults;
    OutputHandler onOutput;
    bool stallWrites = false;
    StallFilter stallFilter;
    int lostWakeUps = 0;
    int opens = 0;
    bool heldElsewhere = false;
    // The end of the window of presence before the present one (a touch device back in its
    // normal mode after its switch and restart).
    std::optional<Millis> vanishedAt;
  };
  struct PendingReport {
    Millis due;
    std::vector<std::uint8_t> bytes;
  };
  struct Handle {
    InterfaceId interface = 0;
    bool forRead = false;
    bool closed = false;
    bool wakePending = false;
    // A wake-up or a report handed to the reader that it has not finished with.
    bool withReader = false;
    bool goneReported = false;
    bool readerEnded = false;
    std::vector<PendingReport> pending;  // sorted by due time
    // The collection the handle stands for; none for the whole interface.
    std::optional<std::size_t> collection;
    int writeError = 0;  // of the latest write, when it failed
  };

  // What a watcher has told so far (sim/simulated_watcher.cpp).
  struct WatchState {
    std::uint16_t vendorId = 0;
    std::set<InterfaceId> told;  // present, as far as the watcher has told
    // The time of appearance of each interface's latest arrival told (or present at the
    // start).
    std::map<InterfaceId, Millis> arrivals;
    Millis startedAt{0};
    bool wakePending = false;
    bool waiting = false;  // a thread is in its Wait
    // A relay passes each change on as the system's notification (RelayChanges): it always
    // listens, and time holds while a change it took is on its way.
    bool relayed = false;
    int inFlight = 0;
  };
  struct WatchChange {
    InterfaceId id = 0;
    bool arrived = false;
    Millis at{0};
  };
  friend class SimulatedWatcher;
  friend class RelayedWatcher;
  // The vendor's interfaces present now; the watcher is registered.
  std::vector<WatchedInterface> StartWatch(WatchState& state);
  void StopWatch(WatchState& state);
  DeviceEvent WatchWait(WatchState& state, Millis deadline);
  void WatchWake(WatchState& state);
  // Hands each change of the watch's interfaces to `deliver` (without the platform's lock)
  // as it falls due, until a wake-up ends it; the relay's thread.
  void RelayChanges(
      WatchState& state,
      const std::function<void(bool arrived, const WatchedInterface& device)>& deliver);
  // The earliest change the watcher has not told yet, by now.
  std::optional<WatchChange> PendingChangeLocked(const WatchState& state, Millis now) const
      FL_REQUIRES(mutex_);
  // The same, noted as told to the watcher.
  std::optional<WatchChange> TakeChangeLocked(WatchState& state, Millis now) FL_REQUIRES(mutex_);
  // When the presence of one of the watcher's interfaces changes next after `now`;
  // Millis::max() when none will.
  Millis NextChangeLocked(const WatchState& state, Millis now) const FL_REQUIRES(mutex_);
  WatchedInterface WatchedLocked(InterfaceId id) const FL_REQUIRES(mutex_);

  bool PresentLocked(const Interface& iface, Millis now) const FL_REQUIRES(mutex_);
  HidHandle Open(const std::string& path, bool forRead);
  // The collection of a handle, or null for a handle on the whole interface.
  const CollectionInfo* CollectionLocked(const Handle& handle) const FL_REQUIRES(mutex_);

  std::shared_ptr<Clock> clock_;
  VirtualClock* virtualClock_ = nullptr;
  // Also guards what the handles in handles_ hold.
  mutable Mutex mutex_;
  std::condition_variable changed_;
  std::vector<Interface> interfaces_ FL_GUARDED_BY(mutex_);
  HandleTable<Handle> handles_ FL_GUARDED_BY(mutex_);
  // Bumped on every change a blocked reader must see.
  std::uint64_t generation_ FL_GUARDED_BY(mutex_) = 0;
  TrafficObserver observer_ FL_GUARDED_BY(mutex_);
  std::vector<WatchState*> watchers_ FL_GUARDED_BY(mutex_);
};

}  // namespace flashlink::sim
