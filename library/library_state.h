// Process-wide state of the library object: the process's one link, the engine of the
// latest SetParams, which object made it, which object's Connect opened the link, what the
// latest call came to (FlashlinkLastFailure), the simulator's scenario when
// FLASHLINK_SIMULATE chose it, and the choice of the platform at first use.
//
// Ownership: there is one engine per process, and it belongs to the object whose SetParams
// made it. The next SetParams, of any object, replaces it; the owner's destructor destroys
// it, and no other object's does. Only its owner runs it: an object whose engine another
// object's SetParams replaced is told so until its own SetParams makes it one again, and an
// object that made none has none to run. A run holds the engine for as long as it runs, so
// not even a replacement frees it under the run. The link is closed by a destructor only
// when that object's own Connect opened it.
//
// One call at a time uses the link, whichever object makes it: a call of any object that
// finds the link held by a call on another thread is refused at once (LinkClaim), and an
// object destroyed meanwhile leaves the link to that call.
#pragma once

#include "library/layer.h"

#include <memory>
#include <string>

#include "engines/failure.h"
#include "engines/iiap.h"
#include "link/hid_link.h"

class CFlashlink;

namespace flashlink {

// The process's one link, which the library's calls hand to the engines. Only the library's
// entry points (and its load and unload) take it from here.
HidLink& LibraryLink();

// The record of what the latest Connect, Execute, Do_IAP or ReK came to, which the library's
// calls hand to the engines and FlashlinkLastFailure reads.
FailureRecord& LibraryFailures();

// Makes `engine` (none: no engine) the process's engine, owned by `owner`. When another
// object owned the engine it replaces, that object's engine counts as replaced.
void ReplaceEngine(const CFlashlink* owner, std::unique_ptr<IIAP> engine);
// The engine for `runner`'s run: the process's engine when `runner` owns it, and then it
// stays alive while `engine` is held. Otherwise none, and `replaced` tells whether another
// object's SetParams replaced the engine that `runner`'s SetParams made.
struct EngineForRunner {
  std::shared_ptr<IIAP> engine;
  bool replaced = false;
};
EngineForRunner EngineForRun(const CFlashlink* runner);
// Destroys the engine if `owner` made it; an engine that another object made stays. The
// object is forgotten: another one made later at its address starts with nothing replaced.
void ReleaseEngine(const CFlashlink* owner);

// `owner`'s Connect opened the link.
void NoteLinkOpenedBy(const CFlashlink* owner);
// True, and forgotten, when `owner`'s Connect opened the link.
bool ForgetLinkOpenedBy(const CFlashlink* owner);

// The link's use by one library call, from construction to destruction. The link is held
// by one thread's calls at a time: a claim made on the thread that holds it already (Execute
// running Do_IAP, a message callback that calls the library) shares that hold; a claim made
// while another thread's call holds the link is refused, and the call must then leave the
// link alone.
class LinkClaim {
 public:
  explicit LinkClaim(const char* operation);
  // A destructor's claim, made only when `leaving`'s Connect opened the link (an object that
  // did not has nothing to do with it, and holds nothing). When it is refused, that link is
  // not closed under the call that holds it, but once that call ends (unless that call has
  // connected anew, and so made the link its own).
  LinkClaim(const char* operation, const CFlashlink* leaving);
  ~LinkClaim();
  LinkClaim(const LinkClaim&) = delete;
  LinkClaim& operator=(const LinkClaim&) = delete;

  [[nodiscard]] bool Held() const { return held_; }
  // The call that held the link when this claim was refused ("Execute").
  [[nodiscard]] const char* Holder() const { return holder_; }

 private:
  bool held_ = false;
  const char* holder_ = "";
};

// The scenario file of the simulator that FLASHLINK_SIMULATE chose, and why it could not
// be loaded ("" when it was); both empty when the platform is the real one.
struct SimulatedScenario {
  std::string file;
  std::string error;
};
void SetSimulatedScenario(SimulatedScenario scenario);
SimulatedScenario CurrentSimulatedScenario();

// FLASHLINK_DEVICE as the platform's choice found it, and why it names no device ("" when
// it does; the link then holds the selector). Both empty when it is not set.
struct DeviceChoice {
  std::string text;
  std::string error;
  // Where it came from, as the messages name it: "FLASHLINK_DEVICE", or "the program's
  // device selector" (FlashlinkSelectDevice).
  std::string source;
};
void SetDeviceChoice(DeviceChoice choice);
DeviceChoice CurrentDeviceChoice();
// Parses a selector text as a program (FlashlinkSelectDevice) or FLASHLINK_DEVICE gives it,
// here and nowhere else, and makes it the process's choice: the link's selector when it names
// a device (true), else no device at all, with `error` saying why (false).
bool TakeDeviceChoice(const std::string& text, std::string& error,
                      const std::string& source = "the program's device selector");
// FLASHLINK_DEVICE: which of several devices this process takes, unless the program chose
// one itself (FlashlinkSelectDevice). The one place that reads the variable.
void ChooseDeviceFromEnvironment();

// The platform (hidraw, or the simulator that FLASHLINK_SIMULATE names) is chosen when the
// library is first used, not when it is loaded, so that a program may still set the
// variable before it makes its first object. libflashlink.so installs the chooser when it
// is loaded; without one (the tests, which install their own) nothing is chosen.
using PlatformChooser = void (*)();
void SetPlatformChooser(PlatformChooser chooser);
// Runs the chooser the first time; later calls wait for it and return. A chooser that
// throws has chosen nothing: the next call runs it again.
void ChoosePlatformOnce();

// Forgets the process's device watch (FlashlinkWatchDevices); the next one starts anew. The
// watcher uses the platform that made it: a test that installed its own platform forgets the
// watch before that platform goes.
void ForgetDeviceWatch();

// Tests: forget the engine, the device watch, the owners, the latest call's value, the scenario
// and the message callback.
void ResetLibraryState();

}  // namespace flashlink
