#include "library/library_state.h"

#include <mutex>
#include <utility>

#include "engines/messages.h"

namespace flashlink {

namespace {

struct LibraryState {
  std::mutex mutex;
  std::shared_ptr<IIAP> engine;             // guarded by mutex
  const CFlashlink* engineOwner = nullptr;  // guarded by mutex
  const CFlashlink* linkOpener = nullptr;   // guarded by mutex
  SimulatedScenario scenario;               // guarded by mutex
};

LibraryState& State() {
  static LibraryState state;
  return state;
}

}  // namespace

void ReplaceEngine(const CFlashlink* owner, std::unique_ptr<IIAP> engine) {
  std::shared_ptr<IIAP> previous;
  {
    LibraryState& state = State();
    std::lock_guard guard(state.mutex);
    previous = std::exchange(state.engine, std::shared_ptr<IIAP>(std::move(engine)));
    state.engineOwner = state.engine ? owner : nullptr;
  }
  // `previous` goes here, outside the lock, unless a run still holds it.
}

std::shared_ptr<IIAP> EngineForRun() {
  LibraryState& state = State();
  std::lock_guard guard(state.mutex);
  return state.engine;
}

void ReleaseEngine(const CFlashlink* owner) {
  std::shared_ptr<IIAP> released;
  LibraryState& state = State();
  std::lock_guard guard(state.mutex);
  if (state.engineOwner == owner) {
    released = std::move(state.engine);
    state.engine.reset();
    state.engineOwner = nullptr;
  }
}

void NoteLinkOpenedBy(const CFlashlink* owner) {
  LibraryState& state = State();
  std::lock_guard guard(state.mutex);
  state.linkOpener = owner;
}

bool ForgetLinkOpenedBy(const CFlashlink* owner) {
  LibraryState& state = State();
  std::lock_guard guard(state.mutex);
  if (state.linkOpener != owner) {
    return false;
  }
  state.linkOpener = nullptr;
  return true;
}

void SetSimulatedScenario(SimulatedScenario scenario) {
  LibraryState& state = State();
  std::lock_guard guard(state.mutex);
  state.scenario = std::move(scenario);
}

SimulatedScenario CurrentSimulatedScenario() {
  LibraryState& state = State();
  std::lock_guard guard(state.mutex);
  return state.scenario;
}

void ResetLibraryState() {
  std::shared_ptr<IIAP> released;
  {
    LibraryState& state = State();
    std::lock_guard guard(state.mutex);
    released = std::move(state.engine);
    state.engine.reset();
    state.engineOwner = nullptr;
    state.linkOpener = nullptr;
    state.scenario = {};
  }
  SetMessageCallback(nullptr);
}

}  // namespace flashlink
