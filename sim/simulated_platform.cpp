#include "sim/simulated_platform.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace flashlink::sim {

// The cast reads clock_ and not the parameter, which has been moved from, so clock_ must be
// declared before virtualClock_. The cast gives null for any other clock, and the object then
// takes no part in moving time.
SimulatedPlatform::SimulatedPlatform(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), virtualClock_(dynamic_cast<VirtualClock*>(clock_.get())) {
  if (virtualClock_ != nullptr) {
    virtualClock_->AddParticipant(this);
  }
}

SimulatedPlatform::~SimulatedPlatform() {
  // The clock is shared and may outlive this object, so the raw pointer registered in the
  // constructor has to be withdrawn.
  if (virtualClock_ != nullptr) {
    virtualClock_->RemoveParticipant(this);
  }
}

InterfaceId SimulatedPlatform::AddInterface(InterfaceSpec spec) {
  MutexLock guard(mutex_);
  Interface iface;
  // Parsed before the move below, which takes the descriptor bytes out of the parameter.
  iface.descriptor = ParseReportDescriptor(spec.reportDescriptor);
  iface.spec = std::move(spec);
  interfaces_.push_back(std::move(iface));
  // The ID is the position in the vector. Interfaces are not removed, so an ID stays valid; the
  // setters below use at(), which throws for an unknown one.
  return static_cast<InterfaceId>(interfaces_.size() - 1);
}

void SimulatedPlatform::SetPresence(InterfaceId id, Millis appearAt,
                                    std::optional<Millis> vanishAt) {
  {
    MutexLock guard(mutex_);
    Interface& iface = interfaces_.at(static_cast<std::size_t>(id));
    // A window that ended before the new one begins: a watcher that has not told its end
    // yet tells it when it was.
    if (iface.spec.vanishAt && *iface.spec.vanishAt <= appearAt) {
      iface.vanishedAt = iface.spec.vanishAt;
    }
    iface.spec.appearAt = appearAt;
    iface.spec.vanishAt = vanishAt;
    ++generation_;
  }
  changed_.notify_all();
}

void SimulatedPlatform::SetQueryFaults(InterfaceId id, QueryFaults faults) {
  MutexLock guard(mutex_);
  interfaces_.at(static_cast<std::size_t>(id)).faults = faults;
}

void SimulatedPlatform::SetOutputHandler(InterfaceId id, OutputHandler handler) {
  MutexLock guard(mutex_);
  interfaces_.at(static_cast<std::size_t>(id)).onOutput = std::move(handler);
}

void SimulatedPlatform::SetWriteStall(InterfaceId id, bool stall) {
  MutexLock guard(mutex_);
  interfaces_.at(static_cast<std::size_t>(id)).stallWrites = stall;
}

void SimulatedPlatform::SetStallFilter(InterfaceId id, StallFilter filter) {
  MutexLock guard(mutex_);
  interfaces_.at(static_cast<std::size_t>(id)).stallFilter = std::move(filter);
}

void SimulatedPlatform::LoseWakeUps(InterfaceId id, int count) {
  MutexLock guard(mutex_);
  interfaces_.at(static_cast<std::size_t>(id)).lostWakeUps = count;
}

void SimulatedPlatform::SetHeldElsewhere(InterfaceId id, bool held) {
  MutexLock guard(mutex_);
  interfaces_.at(static_cast<std::size_t>(id)).heldElsewhere = held;
}

// Marks the interfaces present in the table now; one added later is not held.
void SimulatedPlatform::SetAllHeldElsewhere() {
  MutexLock guard(mutex_);
  for (Interface& iface : interfaces_) {
    iface.heldElsewhere = true;
  }
}

void SimulatedPlatform::SetTrafficObserver(TrafficObserver observer) {
  MutexLock guard(mutex_);
  observer_ = std::move(observer);
}

void SimulatedPlatform::DeliverReport(InterfaceId id, std::vector<std::uint8_t> report,
                                      Millis due) {
  {
    MutexLock guard(mutex_);
    // Every matching read handle gets its own copy. With none open the report is lost, as nothing
    // is kept on the interface itself.
    for (auto& [number, handle] : handles_) {
      if (handle->interface != id || !handle->forRead) {
        continue;
      }
      const CollectionInfo* collection = CollectionLocked(*handle);
      // A handle on one collection takes only reports whose first byte is among that collection's
      // IDs. The binary search needs inputReportIds to be sorted. A handle on the whole interface
      // takes everything.
      if (collection != nullptr && !report.empty() &&
          interfaces_[static_cast<std::size_t>(id)].descriptor->usesReportIds &&
          !std::binary_search(collection->inputReportIds.begin(), collection->inputReportIds.end(),
                              report.front())) {
        continue;  // another collection's report
      }
      // Inserts behind entries with the same due time, so equal times keep their order of
      // delivery: with 10, 20, 20 waiting, a new 20 goes last and a 15 goes second.
      auto at = std::upper_bound(
          handle->pending.begin(), handle->pending.end(), due,
          [](Millis when, const PendingReport& pending) { return when < pending.due; });
      handle->pending.insert(at, PendingReport{due, report});
    }
    ++generation_;
  }
  changed_.notify_all();
}

int SimulatedPlatform::OpenHandleCount() const {
  MutexLock guard(mutex_);
  return static_cast<int>(handles_.size());
}

int SimulatedPlatform::OpenCount(InterfaceId id) const {
  MutexLock guard(mutex_);
  return interfaces_.at(static_cast<std::size_t>(id)).opens;
}

bool SimulatedPlatform::IsPresent(InterfaceId id) const {
  MutexLock guard(mutex_);
  return PresentLocked(interfaces_.at(static_cast<std::size_t>(id)), clock_->Now());
}

std::optional<InterfaceSpec> SimulatedPlatform::Describe(const std::string& path) const {
  MutexLock guard(mutex_);
  for (const Interface& iface : interfaces_) {
    if (iface.spec.path == path) {
      return iface.spec;
    }
  }
  return std::nullopt;
}

void SimulatedPlatform::SetLocationOfAll(const std::string& serial, const std::string& usbPort) {
  MutexLock guard(mutex_);
  for (Interface& iface : interfaces_) {
    iface.spec.serial = serial;
    iface.spec.usbPort = usbPort;
  }
}

void SimulatedPlatform::SetLocation(InterfaceId id, const std::string& serial,
                                    const std::string& usbPort) {
  MutexLock guard(mutex_);
  Interface& iface = interfaces_.at(static_cast<std::size_t>(id));
  iface.spec.serial = serial;
  iface.spec.usbPort = usbPort;
}

InterfaceId SimulatedPlatform::InterfaceCount() const {
  MutexLock guard(mutex_);
  return static_cast<InterfaceId>(interfaces_.size());
}

HidLocation SimulatedPlatform::Location(const std::string& path) {
  // A collection's path is reduced to that of its interface, so all collections of one interface
  // give the same location. Presence is not checked; an unknown path gives an empty location.
  const std::string node = SplitCollectionPath(path).node;
  MutexLock guard(mutex_);
  for (const Interface& iface : interfaces_) {
    if (iface.spec.path == node) {
      return {iface.spec.path, iface.spec.serial, iface.spec.usbPort};
    }
  }
  return {};
}

bool SimulatedPlatform::PresentLocked(const Interface& iface, Millis now) const {
  // The start is included and the end is not: with appearAt 100 and vanishAt 300 the interface is
  // there at 100 and 299, and gone at 300.
  return now >= iface.spec.appearAt && (!iface.spec.vanishAt || now < *iface.spec.vanishAt);
}

// Null when the handle covers the whole interface. The pointer leads into interfaces_ and is good
// only while the lock is held.
const CollectionInfo* SimulatedPlatform::CollectionLocked(const Handle& handle) const {
  const Interface& iface = interfaces_[static_cast<std::size_t>(handle.interface)];
  if (!handle.collection || !iface.descriptor) {
    return nullptr;
  }
  return &iface.descriptor->collections[*handle.collection];
}

std::optional<std::vector<std::string>> SimulatedPlatform::ListInterfaces() {
  MutexLock guard(mutex_);
  std::vector<std::string> paths;
  const Millis now = clock_->Now();
  for (const Interface& iface : interfaces_) {
    if (!PresentLocked(iface, now)) {
      continue;
    }
    // An interface that splits is listed as its collections alone, without its own path, numbered
    // by position as Open expects them.
    if (iface.descriptor && iface.descriptor->SplitsIntoCollections()) {
      for (std::size_t i = 0; i < iface.descriptor->collections.size(); ++i) {
        paths.push_back(CollectionPath(iface.spec.path, i));
      }
    } else {
      paths.push_back(iface.spec.path);
    }
  }
  return paths;
}

HidHandle SimulatedPlatform::Open(const std::string& path, bool forRead) {
  MutexLock guard(mutex_);
  const Millis now = clock_->Now();
  const CollectionPathParts parts = SplitCollectionPath(path);
  const OpenFailure absent{OpenFailureReason::kAbsent, {}, std::nullopt};
  // Several interfaces may share a path, as when a device comes back in another mode, so an absent
  // one is passed over and the search goes on.
  for (std::size_t i = 0; i < interfaces_.size(); ++i) {
    Interface& iface = interfaces_[i];
    if (iface.spec.path != parts.node || !PresentLocked(iface, now)) {
      continue;
    }
    // A collection path matches only where the interface splits and the index exists. A path
    // without a collection part opens the interface as a whole.
    if (parts.collection && (!iface.descriptor || !iface.descriptor->SplitsIntoCollections() ||
                             *parts.collection >= iface.descriptor->collections.size())) {
      continue;
    }
    // Counts attempts to read, including those that the checks below turn down.
    if (forRead) {
      ++iface.opens;
    }
    // This fault comes before the busy check, so an interface with both set is reported as absent.
    if (iface.faults.open) {
      return handles_.Fail(absent);
    }
    if (iface.heldElsewhere) {
      return handles_.Fail({OpenFailureReason::kBusy, iface.spec.path,
                            HidAttributes{iface.spec.vendorId, iface.spec.productId}});
    }
    auto handle = std::make_shared<Handle>();
    handle->interface = static_cast<InterfaceId>(i);
    handle->forRead = forRead;
    handle->collection = parts.collection;
    return handles_.Add(std::move(handle));
  }
  return handles_.Fail(absent);
}

OpenFailure SimulatedPlatform::LastOpenFailure() const {
  MutexLock guard(mutex_);
  return handles_.LastOpenFailure();
}

HidHandle SimulatedPlatform::OpenForRead(const std::string& path) {
  return Open(path, true);
}

HidHandle SimulatedPlatform::OpenForWrite(const std::string& path) {
  return Open(path, false);
}

void SimulatedPlatform::Close(HidHandle number) {
  {
    MutexLock guard(mutex_);
    const std::shared_ptr<Handle> handle = handles_.Remove(number);
    if (!handle) {
      // Closing an unknown or already closed number does nothing, so closing twice is harmless.
      return;
    }
    // A reader still blocked on it holds it and sees it closed.
    handle->closed = true;
    handle->withReader = false;
    ++generation_;
  }
  changed_.notify_all();
}

std::optional<HidAttributes> SimulatedPlatform::GetAttributes(HidHandle number) {
  MutexLock guard(mutex_);
  const std::shared_ptr<Handle> handle = handles_.Find(number);
  if (!handle) {
    return std::nullopt;
  }
  const Interface& iface = interfaces_[static_cast<std::size_t>(handle->interface)];
  if (iface.faults.attributes) {
    return std::nullopt;
  }
  return HidAttributes{iface.spec.vendorId, iface.spec.productId};
}

std::optional<HidCaps> SimulatedPlatform::GetCaps(HidHandle number) {
  MutexLock guard(mutex_);
  const std::shared_ptr<Handle> handle = handles_.Find(number);
  if (!handle) {
    return std::nullopt;
  }
  const Interface& iface = interfaces_[static_cast<std::size_t>(handle->interface)];
  if (iface.faults.caps || !iface.descriptor) {
    return std::nullopt;
  }
  // A handle on a collection sees that collection's sizes, not those of the whole interface;
  // GetValueCaps makes the same choice.
  if (const CollectionInfo* collection = CollectionLocked(*handle)) {
    return collection->caps;
  }
  return iface.descriptor->caps;
}

std::optional<std::vector<HidValueCap>> SimulatedPlatform::GetValueCaps(HidHandle number,
                                                                        ReportDirection direction) {
  MutexLock guard(mutex_);
  const std::shared_ptr<Handle> handle = handles_.Find(number);
  if (!handle) {
    return std::nullopt;
  }
  const Interface& iface = interfaces_[static_cast<std::size_t>(handle->interface)];
  if (iface.faults.valueCaps || !iface.descriptor) {
    return std::nullopt;
  }
  const bool input = direction == ReportDirection::kInput;
  if (const CollectionInfo* collection = CollectionLocked(*handle)) {
    return input ? collection->inputValueCaps : collection->outputValueCaps;
  }
  return input ? iface.descriptor->inputValueCaps : iface.descriptor->outputValueCaps;
}

// Blocks until the handle is closed, a wake-up comes, the device goes away or a report falls due,
// checked in that order. The shared pointer keeps the handle alive if Close removes it from the
// table in the meantime.
ReadResult SimulatedPlatform::Read(HidHandle number, std::uint32_t reportLength) {
  MutexLock guard(mutex_);
  const std::shared_ptr<Handle> handle = handles_.Find(number);
  if (!handle || !handle->forRead) {
    return {ReadStatus::kError, {}};
  }
  // Coming back to read means the reader has dealt with what it was given last, so it no longer
  // holds up virtual time.
  handle->withReader = false;
  for (;;) {
    if (handle->closed) {
      return {ReadStatus::kGone, {}};
    }
    // A wake-up goes ahead of waiting reports, which stay queued for the next call. It is a flag
    // and not a count, so two wake-ups before one read are seen as one.
    if (handle->wakePending) {
      handle->wakePending = false;
      return {ReadStatus::kWoken, {}};
    }
    const Millis now = clock_->Now();
    // Looked up again in each round, because the wait lets other threads in and AddInterface may
    // move the vector's elements.
    const Interface& iface = interfaces_[static_cast<std::size_t>(handle->interface)];
    std::optional<Millis> due;
    if (!handle->goneReported) {
      if (!PresentLocked(iface, now)) {
        // Unplugged: the pending read fails once; later reads wait for a wake-up. Until the
        // reader says it has stopped (or reads again), the news is in its hands: time
        // holds still so that what it does about it is seen before time moves on.
        handle->goneReported = true;
        handle->withReader = true;
        // Reports not yet read go with the device, even those already due.
        handle->pending.clear();
        return {ReadStatus::kGone, {}};
      }
      if (!handle->pending.empty() && handle->pending.front().due <= now) {
        std::vector<std::uint8_t> bytes = std::move(handle->pending.front().bytes);
        handle->pending.erase(handle->pending.begin());
        // Callers always get exactly reportLength bytes: a shorter report is padded with zeros and
        // a longer one is cut.
        bytes.resize(reportLength, 0);
        handle->withReader = true;
        // The observer runs with mutex_ held here and in Write, so it must not call back into this
        // object. It sees a report when it is read, not when it is queued.
        if (observer_) {
          observer_(now, false, handle->interface, bytes);
        }
        return {ReadStatus::kReport, std::move(bytes)};
      }
      if (!handle->pending.empty()) {
        due = handle->pending.front().due;
      }
      // The wait ends at whichever comes first: with a report due at 50 and a vanish time of 30,
      // it is 30. After the loss has been reported there is no due time, and only a change ends
      // the wait.
      if (iface.spec.vanishAt && (!due || *iface.spec.vanishAt < *due)) {
        due = iface.spec.vanishAt;
      }
    }
    // Read under the lock, before waiting, so a change made after the checks above cannot be
    // missed. A notification without a new generation leads to another round of waiting, not to
    // another look at the queue.
    const std::uint64_t seen = generation_;
    while (generation_ == seen && clock_->DeviceWaitRound(guard, changed_, due)) {
    }
  }
}

void SimulatedPlatform::WakeReader(HidHandle number) {
  {
    MutexLock guard(mutex_);
    const std::shared_ptr<Handle> handle = handles_.Find(number);
    if (!handle) {
      return;
    }
    Interface& iface = interfaces_[static_cast<std::size_t>(handle->interface)];
    // Swallows as many wake-ups as LoseWakeUps asked for; the reader stays blocked and nothing is
    // notified.
    if (iface.lostWakeUps > 0) {
      --iface.lostWakeUps;
      return;
    }
    handle->wakePending = true;
    // Set here and not when the reader runs, so that virtual time already holds between the
    // wake-up and the moment the reader's thread gets to it.
    handle->withReader = true;
    ++generation_;
  }
  changed_.notify_all();
}

void SimulatedPlatform::ReaderStopped(HidHandle number) {
  MutexLock guard(mutex_);
  if (const std::shared_ptr<Handle> handle = handles_.Find(number)) {
    handle->withReader = false;
    // NextDue leaves this handle out from now on, so reports still queued for it cannot hold back
    // the clock.
    handle->readerEnded = true;
  }
}

// Works in two locked steps with the stall filter between them, and calls the output handler after
// the second, so neither callback runs under mutex_.
WriteStatus SimulatedPlatform::Write(HidHandle number, std::span<const std::uint8_t> report,
                                     std::chrono::milliseconds bound) {
  StallFilter filter;
  bool stall = false;
  {
    MutexLock guard(mutex_);
    const std::shared_ptr<Handle> handle = handles_.Find(number);
    if (!handle) {
      return WriteStatus::kFailed;
    }
    if (handle->forRead) {
      // The error is kept on the handle for LastWriteError, which answers EBADF itself when the
      // handle is unknown.
      handle->writeError = EBADF;
      return WriteStatus::kFailed;
    }
    const Interface& iface = interfaces_[static_cast<std::size_t>(handle->interface)];
    if (!PresentLocked(iface, clock_->Now())) {
      handle->writeError = ENODEV;
      return WriteStatus::kFailed;
    }
    handle->writeError = 0;
    stall = iface.stallWrites;
    filter = iface.stallFilter;
  }
  // The filter belongs to a device model with a lock of its own; it runs unlocked here.
  if (stall || (filter && filter(report))) {
    // The device does not take the report: the writer is held for the whole bound.
    clock_->Sleep(bound);
    return WriteStatus::kTimedOut;
  }
  OutputHandler handler;
  {
    MutexLock guard(mutex_);
    // Looked up again, since another thread may have closed the handle while the filter ran.
    const std::shared_ptr<Handle> handle = handles_.Find(number);
    if (!handle) {
      return WriteStatus::kFailed;
    }
    // The filter may have seen the device go.
    if (!PresentLocked(interfaces_[static_cast<std::size_t>(handle->interface)], clock_->Now())) {
      handle->writeError = ENODEV;
      return WriteStatus::kFailed;
    }
    if (observer_) {
      observer_(clock_->Now(), true, handle->interface, report);
    }
    // Copied out so that it can run after the lock is released: a handler that answers through
    // DeliverReport takes the same mutex.
    handler = interfaces_[static_cast<std::size_t>(handle->interface)].onOutput;
  }
  if (handler) {
    handler(report);
  }
  return WriteStatus::kWritten;
}

int SimulatedPlatform::LastWriteError(HidHandle number) {
  MutexLock guard(mutex_);
  const std::shared_ptr<Handle> handle = handles_.Find(number);
  return handle ? handle->writeError : EBADF;
}

CancelOutcome SimulatedPlatform::CancelWrite(HidHandle number) {
  MutexLock guard(mutex_);
  // A write is either handed over or given up before Write returns, so nothing is left under way
  // to cancel.
  return handles_.Find(number) ? CancelOutcome::kNotSent : CancelOutcome::kUnknownHandle;
}

void SimulatedPlatform::PrioritizeReader(std::thread& /*reader*/) {}

std::optional<Millis> SimulatedPlatform::NextDue(Millis now) {
  MutexLock guard(mutex_);
  Millis next = Millis::max();
  for (const auto& [number, handle] : handles_) {
    if (!handle->forRead || handle->readerEnded) {
      continue;  // nobody will read what comes to it
    }
    if (handle->withReader) {
      return std::nullopt;
    }
    if (handle->goneReported) {
      continue;
    }
    const Interface& iface = interfaces_[static_cast<std::size_t>(handle->interface)];
    if (!PresentLocked(iface, now)) {
      return std::nullopt;  // the reader is about to learn that the device is gone
    }
    if (!handle->pending.empty()) {
      if (handle->pending.front().due <= now) {
        return std::nullopt;
      }
      next = std::min(next, handle->pending.front().due);
    }
    if (iface.spec.vanishAt) {
      next = std::min(next, *iface.spec.vanishAt);
    }
  }
  for (const WatchState* watcher : watchers_) {
    if (!watcher->waiting && !watcher->relayed) {
      continue;  // nobody waits for its news: it keeps until the next Wait
    }
    if (watcher->wakePending || watcher->inFlight > 0 || PendingChangeLocked(*watcher, now)) {
      return std::nullopt;  // the watcher is about to tell it
    }
    next = std::min(next, NextChangeLocked(*watcher, now));
  }
  return next;
}

void SimulatedPlatform::TimeAdvanced(Millis /*now*/) {
  { MutexLock guard(mutex_); }
  changed_.notify_all();
}

}  // namespace flashlink::sim
