#include "library/library_state.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "base/annotated_mutex.h"
#include "engines/exchange.h"
#include "engines/messages.h"

namespace flashlink {

namespace {

struct LibraryState {
  // Made before the engine, so that they outlive any engine that speaks through the link and
  // writes to the record.
  HidLink link;
  FailureRecord failures;
  Mutex mutex;
  std::shared_ptr<IIAP> engine FL_GUARDED_BY(mutex);
  const CFlashlink* engineOwner FL_GUARDED_BY(mutex) = nullptr;
  // Objects whose engine another object's SetParams replaced, until their own SetParams or
  // their destructor.
  std::vector<const CFlashlink*> replacedOwners FL_GUARDED_BY(mutex);
  const CFlashlink* linkOpener FL_GUARDED_BY(mutex) = nullptr;
  // Who uses the link: the thread whose calls hold it, how many of its calls (one inside
  // another) are under way, and the outermost one's name.
  std::thread::id linkHolder FL_GUARDED_BY(mutex);
  int linkHolds FL_GUARDED_BY(mutex) = 0;
  const char* linkHolderCall FL_GUARDED_BY(mutex) = "";
  // The object whose Connect opened the link was destroyed while another thread's call held
  // it: the link is closed when that call lets it go.
  bool closeWhenReleased FL_GUARDED_BY(mutex) = false;
  SimulatedScenario scenario FL_GUARDED_BY(mutex);
  DeviceChoice deviceChoice FL_GUARDED_BY(mutex);

  // Held while the platform is chosen, which takes `mutex` itself (the scenario).
  Mutex choosing;
  PlatformChooser chooser FL_GUARDED_BY(choosing) = nullptr;
  bool chosen FL_GUARDED_BY(choosing) = false;
};

LibraryState& State() {
  static LibraryState state;
  return state;
}

}  // namespace

HidLink& LibraryLink() {
  return State().link;
}

FailureRecord& LibraryFailures() {
  return State().failures;
}

void ReplaceEngine(const CFlashlink* owner, std::unique_ptr<IIAP> engine) {
  std::shared_ptr<IIAP> previous;
  {
    LibraryState& state = State();
    MutexLock lock(state.mutex);
    std::erase(state.replacedOwners, owner);
    if (state.engine && state.engineOwner != owner) {
      state.replacedOwners.push_back(state.engineOwner);
    }
    previous = std::exchange(state.engine, std::shared_ptr<IIAP>(std::move(engine)));
    state.engineOwner = state.engine ? owner : nullptr;
  }
  // `previous` goes here, outside the lock, unless a run still holds it.
}

EngineForRunner EngineForRun(const CFlashlink* runner) {
  LibraryState& state = State();
  MutexLock lock(state.mutex);
  if (state.engine && state.engineOwner == runner) {
    return {state.engine, false};
  }
  return {nullptr, std::find(state.replacedOwners.begin(), state.replacedOwners.end(), runner) !=
                       state.replacedOwners.end()};
}

void ReleaseEngine(const CFlashlink* owner) {
  std::shared_ptr<IIAP> released;
  LibraryState& state = State();
  MutexLock lock(state.mutex);
  std::erase(state.replacedOwners, owner);
  if (state.engineOwner == owner) {
    released = std::move(state.engine);
    state.engine.reset();
    state.engineOwner = nullptr;
  }
}

void NoteLinkOpenedBy(const CFlashlink* owner) {
  LibraryState& state = State();
  MutexLock lock(state.mutex);
  state.linkOpener = owner;
  // A link connected anew belongs to its opener; a destroyed object's close is void.
  state.closeWhenReleased = false;
}

bool ForgetLinkOpenedBy(const CFlashlink* owner) {
  LibraryState& state = State();
  MutexLock lock(state.mutex);
  if (state.linkOpener != owner) {
    return false;
  }
  state.linkOpener = nullptr;
  return true;
}

LinkClaim::LinkClaim(const char* operation) : LinkClaim(operation, nullptr) {}

LinkClaim::LinkClaim(const char* operation, const CFlashlink* leaving) {
  LibraryState& state = State();
  MutexLock lock(state.mutex);
  if (leaving != nullptr && state.linkOpener != leaving) {
    return;
  }
  const std::thread::id self = std::this_thread::get_id();
  if (state.linkHolds == 0 || state.linkHolder == self) {
    if (state.linkHolds++ == 0) {
      state.linkHolder = self;
      state.linkHolderCall = operation;
    }
    held_ = true;
    return;
  }
  holder_ = state.linkHolderCall;
  if (leaving != nullptr) {
    state.linkOpener = nullptr;
    state.closeWhenReleased = true;
  }
}

LinkClaim::~LinkClaim() {
  if (!held_) {
    return;
  }
  LibraryState& state = State();
  bool close = false;
  {
    MutexLock lock(state.mutex);
    if (state.linkHolds == 1 && state.closeWhenReleased) {
      state.closeWhenReleased = false;
      close = true;
    }
  }
  if (close && state.link.Connected()) {
    // Still held, so that no other call comes between. What can fail in a close is a thread
    // that cannot be joined; the link is then left as it is, and the next connect closes it.
    try {
      CloseLink(state.link);
    } catch (...) {
    }
  }
  MutexLock lock(state.mutex);
  if (--state.linkHolds == 0) {
    state.linkHolder = std::thread::id();
    state.linkHolderCall = "";
  }
}

void SetSimulatedScenario(SimulatedScenario scenario) {
  LibraryState& state = State();
  MutexLock lock(state.mutex);
  state.scenario = std::move(scenario);
}

SimulatedScenario CurrentSimulatedScenario() {
  LibraryState& state = State();
  MutexLock lock(state.mutex);
  return state.scenario;
}

void SetDeviceChoice(DeviceChoice choice) {
  LibraryState& state = State();
  MutexLock lock(state.mutex);
  state.deviceChoice = std::move(choice);
}

DeviceChoice CurrentDeviceChoice() {
  LibraryState& state = State();
  MutexLock lock(state.mutex);
  return state.deviceChoice;
}

void SetPlatformChooser(PlatformChooser chooser) {
  LibraryState& state = State();
  MutexLock lock(state.choosing);
  state.chooser = chooser;
}

void ChoosePlatformOnce() {
  LibraryState& state = State();
  MutexLock lock(state.choosing);
  if (state.chosen) {
    return;
  }
  if (state.chooser != nullptr) {
    state.chooser();
  }
  state.chosen = true;
}

void ResetLibraryState() {
  std::shared_ptr<IIAP> released;
  {
    LibraryState& state = State();
    MutexLock lock(state.mutex);
    released = std::move(state.engine);
    state.engine.reset();
    state.engineOwner = nullptr;
    state.replacedOwners.clear();
    state.linkOpener = nullptr;
    state.closeWhenReleased = false;
    state.scenario = {};
    state.deviceChoice = {};
  }
  ForgetDeviceWatch();
  State().link.SetSelector({});
  State().link.SetHold(std::nullopt);
  State().link.ForgetLastConnected();
  State().failures.Reset();
  SilenceAfterDisconnect(false);
  SetMessageCallback(nullptr);
}

}  // namespace flashlink
