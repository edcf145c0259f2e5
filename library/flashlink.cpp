// The library object: its parameters, the engine it makes, the connection, and the calls
// that hand a phase's exchanges to the engines; what the latest call came to, as fields.
// Nothing thrown inside gets out of it.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Flashlink.h"
#include "engines/bridge_setup.h"
#include "engines/engines.h"
#include "engines/exchange.h"
#include "engines/failure.h"
#include "engines/messages.h"
#include "engines/recalibration.h"
#include "engines/timing.h"
#include "firmware/interface_types.h"
#include "flashlink_version.h"
#include "library/library_state.h"
#include "link/hid_link.h"

using namespace flashlink;

namespace {

// What discovery passed over on the way: the nodes of matching devices that another program
// holds, and the devices in the held device's place.
struct PassedOver {
  std::vector<std::string> busy;
  std::vector<HidLocation> strangers;
};

// Opens the link, adding what discovery passed over to `passed`.
bool ConnectNotingBusy(HidLink& link, std::uint16_t productId, PassedOver& passed) {
  const bool connected = OpenLink(link, productId);
  for (const std::string& node : link.BusyNodes()) {
    if (std::find(passed.busy.begin(), passed.busy.end(), node) == passed.busy.end()) {
      passed.busy.push_back(node);
    }
  }
  NoteStrangers(link, passed.strangers);
  return connected;
}

void SayBusy(const std::vector<std::string>& busy, MessageKind kind) {
  for (const std::string& node : busy) {
    SendMessage(kind, kMessageBuffer512, "Device %s is in use by another program", node.c_str());
  }
}

// Nothing thrown inside the library reaches its caller. What the library itself can throw
// is a failed allocation or a thread that cannot be started: the operation then ends with
// kResultOutOfMemory after a message naming it. What the program's message callback throws
// ends the operation with kResultCallbackThrew, after a message that says so.
void ReportThrown(const char* operation, const char* what) noexcept {
  try {
    SendMessage(kMessageError, kMessageBuffer512, "Out of memory or resources in %s: %s", operation,
                what);
  } catch (...) {
    // A callback that throws gets no second message.
  }
}

void ReportCallbackThrew(const char* operation, const char* what) noexcept {
  try {
    SendMessage(kMessageError, kMessageBuffer512,
                "The program's message callback threw in %s: %s; the call ended there", operation,
                what);
  } catch (...) {
    // Nor does it when it throws again.
  }
}

template <typename Body>
[[nodiscard]] ResultCode Guarded(const char* operation, Body&& body) noexcept {
  try {
    return body();
  } catch (const CallbackThrew& thrown) {
    ReportCallbackThrew(operation, thrown.What());
    return kResultCallbackThrew;
  } catch (const std::exception& thrown) {
    ReportThrown(operation, thrown.what());
  } catch (...) {
    ReportThrown(operation, "unknown exception");
  }
  return kResultOutOfMemory;
}

template <typename Body>
void GuardedVoid(const char* operation, Body&& body) noexcept {
  // A call without a result: what went wrong has been said, there is nothing to hand back.
  static_cast<void>(Guarded(operation, [&body] {
    body();
    return kResultOk;
  }));
}

// A call whose outcome the program reads afterwards (FlashlinkLastFailure), run once the call
// holds the link: the outermost of nested calls starts the value and hands it over with its
// result, also when something thrown ended it. `deviceGone`: the connection that the call
// uses has lost its device already.
template <typename Body>
[[nodiscard]] ResultCode Recorded(const char* operation, bool deviceGone, Body&& body) {
  FailureRecord& failures = LibraryFailures();
  failures.Begin(deviceGone);
  const ResultCode result = Guarded(operation, std::forward<Body>(body));
  failures.End(result);
  return result;
}

// Another thread's call holds the link: this call is refused before it touches anything.
ResultCode RefuseBusy(const char* operation, const LinkClaim& claim) {
  SendMessage(kMessageError, kMessageBuffer512,
              "%s refused: the device is in use by %s on another thread of this program", operation,
              claim.Holder());
  return kResultDeviceBusy;
}

void SayBrokenScenario(const SimulatedScenario& scenario) {
  SendMessage(kMessageError, kMessageBuffer512,
              "Simulated device from scenario %s cannot be loaded: %s", scenario.file.c_str(),
              scenario.error.c_str());
}

// A simulated device says so whenever the library connects to it: a station must never
// take a simulated success for a programmed board.
void AnnounceSimulator() {
  const SimulatedScenario scenario = CurrentSimulatedScenario();
  if (scenario.file.empty()) {
    return;
  }
  if (scenario.error.empty()) {
    SendMessage(kMessageInfo, kMessageBuffer512, "Simulated device from scenario %s",
                scenario.file.c_str());
  } else {
    SayBrokenScenario(scenario);
  }
}

}  // namespace

void SetCallBackReceiveMsg(FlashlinkMessageCallback callback) {
  SetMessageCallback(callback);
}

// The other platform raised its timer resolution to 1 ms here for the object's lifetime;
// Linux sleeps and timed waits are already that fine, so there is nothing to ask for. The
// first object made chooses the platform.
CFlashlink::CFlashlink() {
  version = FLASHLINK_VERSION_NUMBER;  // the build's, whatever the header was compiled with
  GuardedVoid("CFlashlink", [] {
    ChoosePlatformOnce();
    // A scenario that cannot be loaded is said at once: a program can refuse its run before
    // it tries anything on a simulator that is not there.
    if (const SimulatedScenario scenario = CurrentSimulatedScenario(); !scenario.error.empty()) {
      SayBrokenScenario(scenario);
    }
  });
}

// Only what this object made goes with it: the link if its own Connect opened it, the
// engine if its own SetParams made it. Another object's run keeps both; while a call of
// another thread holds the link, the link this object opened is closed when that call ends.
CFlashlink::~CFlashlink() {
  GuardedVoid("~CFlashlink", [this] {
    const LinkClaim claim("~CFlashlink", this);
    HidLink& link = LibraryLink();
    if (claim.Held() && ForgetLinkOpenedBy(this) && link.Connected()) {
      CloseLink(link);
    }
    ReleaseEngine(this);
  });
}

CFlashlink& CFlashlink::operator=(const CFlashlink& other) = default;

void CFlashlink::SetParams(CIIapParam* param) {
  if (param == nullptr) {
    return;
  }
  GuardedVoid("SetParams", [this, param] {
    viaBridge = param->viaBridge;
    if (viaBridge) {
      param->pid = kIapProductId;
    }
    vddLevel = param->vddLevel;
    vioLevel = param->vioLevel;
    pid = param->pid;
    interfaceType = param->interfaceType;
    rekMode = param->rekMode != 0;
    ReplaceEngine(this, nullptr);
    // An engine that cannot be allocated leaves none: the run then ends with -50.
    ReplaceEngine(this, CreateEngine(*param, LibraryLink(), &LibraryFailures()));
  });
}

ResultCode CFlashlink::Connect() {
  return Guarded("Connect", [this] {
    // Chosen already, unless the first object's choice ran out of memory: then now, and never
    // a real device in place of a simulator that could not be had.
    ChoosePlatformOnce();
    const LinkClaim claim("Connect");
    if (!claim.Held()) {
      return RefuseBusy("Connect", claim);
    }
    // A new connection: no loss of an earlier one's device carries over.
    return Recorded("Connect", false, [this] {
      AnnounceSimulator();
      const DeviceChoice choice = CurrentDeviceChoice();
      if (!choice.error.empty()) {
        // Named as it was given: the variable, or the program's own selector.
        if (choice.source == "FLASHLINK_DEVICE") {
          SendMessage(kMessageError, kMessageBuffer512, "FLASHLINK_DEVICE=%s names no device: %s",
                      choice.text.c_str(), choice.error.c_str());
        } else {
          SendMessage(kMessageError, kMessageBuffer512,
                      "The device selector \"%s\" (%s) names no device: %s", choice.text.c_str(),
                      choice.source.c_str(), choice.error.c_str());
        }
        return kResultNoDevice;
      }
      HidLink& link = LibraryLink();
      const DeviceSelector selector = link.Selector();
      const auto productId = static_cast<std::uint16_t>(pid);
      // Devices that another program holds are passed over; the operator hears of them, and
      // when no other device was free they are the reason.
      PassedOver passed;
      const std::vector<std::string>& busy = passed.busy;
      if (ConnectNotingBusy(link, productId, passed)) {
        NoteLinkOpenedBy(this);
        SayBusy(busy, kMessageNotice);
        return kResultOk;
      }
      // A touch device left in IAP mode by an interrupted update shows the IAP product ID.
      const bool retryIapPid = InterfaceTypeOf(interfaceType).connectRetriesIapPid;
      if (retryIapPid) {
        link.Pause(timing::kBeforeIapProductRetry);
        if (ConnectNotingBusy(link, kIapProductId, passed)) {
          NoteLinkOpenedBy(this);
          SayBusy(busy, kMessageNotice);
          return kResultOk;
        }
      }
      if (!busy.empty()) {
        SayBusy(busy, kMessageError);
        return kResultDeviceBusy;
      }
      if (retryIapPid) {
        SendMessage(kMessageError, kMessageBuffer512,
                    "Connect to device (PID=0x%x) and retry 0x0b failed",
                    static_cast<unsigned>(pid));
      } else {
        SendMessage(kMessageError, kMessageBuffer512, "Connect to device (PID=0x%x) failed",
                    static_cast<unsigned>(pid));
      }
      if (const std::optional<DeviceHold> hold = link.Hold()) {
        // The unit's device has gone since its last phase: whatever is there now is another
        // unit's, and nothing is written to it.
        SayNotUnitDevice(*hold, passed.strangers, "is not there any more");
        return kResultNotUnitDevice;
      }
      // The selector is the cause, so it comes last: a program shows the last error.
      if (!selector.Any()) {
        const std::string source = CurrentDeviceChoice().source;
        SendMessage(kMessageError, kMessageBuffer512, "No device at %s (%s)",
                    selector.Describe().c_str(),
                    source.empty() ? "the program's device selector" : source.c_str());
      }
      return kResultNoDevice;
    });
  });
}

void CFlashlink::disconnect() {
  GuardedVoid("disconnect", [this] {
    const LinkClaim claim("disconnect");
    if (!claim.Held()) {
      static_cast<void>(RefuseBusy("disconnect", claim));
      return;
    }
    if (HidLink& link = LibraryLink(); link.Connected()) {
      CloseLink(link);
    }
    ForgetLinkOpenedBy(this);
  });
}

bool CFlashlink::IsConnect() {
  return LibraryLink().Connected();
}

double CFlashlink::GetFlashlinkVer() {
  return version;
}

ResultCode CFlashlink::Execute() {
  return Guarded("Execute", [this] {
    const LinkClaim claim("Execute");
    if (!claim.Held()) {
      return RefuseBusy("Execute", claim);
    }
    // Its value covers the Do_IAP or ReK that it runs.
    const ResultCode result = Recorded("Execute", DisconnectReported(LibraryLink()),
                                       [this] { return rekMode ? ReK() : Do_IAP(); });
    // Closed after a failure as after a success, so later calls of the phase find it closed.
    GuardedVoid("Execute", [this] {
      if (HidLink& link = LibraryLink(); link.Connected()) {
        CloseLink(link);
      }
      ForgetLinkOpenedBy(this);
    });
    return result;
  });
}

ResultCode CFlashlink::Do_IAP() {
  return Guarded("Do_IAP", [this] {
    const LinkClaim claim("Do_IAP");  // shared with the Execute that runs it
    if (!claim.Held()) {
      return RefuseBusy("Do_IAP", claim);
    }
    return Recorded("Do_IAP", DisconnectReported(LibraryLink()), [this] {
      // Only the engine of this object's own SetParams runs, never another object's. Held
      // for the whole run: neither another object's destructor nor a later SetParams frees
      // the engine under it.
      const EngineForRunner own = EngineForRun(this);
      if (own.replaced) {
        SendMessage(kMessageError, kMessageBuffer512,
                    "Another object's SetParams has replaced the engine of this object's "
                    "SetParams: nothing was run; call its SetParams again");
        return kResultEngineReplaced;
      }
      const std::shared_ptr<IIAP>& engine = own.engine;
      if (!engine) {
        // No engine for this interface type, or no SetParams of this object: nothing to run.
        return kResultNoSequence;
      }
      if (iapHelloSeen) {
        // Only the SPI engine takes it; the others program as they would.
        engine->SetBridgeEntry(true);
      }
      return engine->Run();
    });
  });
}

ResultCode CFlashlink::ReK() {
  return Guarded("ReK", [] {
    const LinkClaim claim("ReK");
    if (!claim.Held()) {
      return RefuseBusy("ReK", claim);
    }
    HidLink& link = LibraryLink();
    return Recorded("ReK", DisconnectReported(link),
                    [&link] { return Recalibrate(link, &LibraryFailures()); });
  });
}

void CFlashlink::ConfigureTarvoBridge() {
  GuardedVoid("ConfigureTarvoBridge", [this] {
    const LinkClaim claim("ConfigureTarvoBridge");
    if (!claim.Held()) {
      static_cast<void>(RefuseBusy("ConfigureTarvoBridge", claim));
      return;
    }
    // The hello state lasts from phase to phase: once the bridge has entered IAP mode by
    // itself, later phases take it that it does so again.
    iapHelloSeen =
        ConfigureBridge(LibraryLink(), {vddLevel, vioLevel, interfaceType}, iapHelloSeen);
  });
}

void CFlashlink::UnConfigureTarvoBridge() {
  GuardedVoid("UnConfigureTarvoBridge", [] {
    const LinkClaim claim("UnConfigureTarvoBridge");
    if (!claim.Held()) {
      static_cast<void>(RefuseBusy("UnConfigureTarvoBridge", claim));
      return;
    }
    ReleaseBridge(LibraryLink());
  });
}

int FlashlinkLastFailure(FlashlinkFailure* failure) {
  static_assert(sizeof(FlashlinkFailure) == 7 * sizeof(std::int32_t),
                "FlashlinkFailure grows only by fields added at its end");
  try {
    if (failure == nullptr || failure->size < static_cast<std::int32_t>(sizeof(FlashlinkFailure))) {
      return 0;
    }
    const Failure latest = LibraryFailures().Latest();
    FlashlinkFailure value{};
    value.size = static_cast<std::int32_t>(sizeof value);
    value.result = latest.result;
    value.chip = latest.chip;
    value.pagesWritten = latest.pagesWritten;
    value.pageCount = latest.pageCount;
    value.systemError = latest.systemError;
    value.deviceGone = latest.deviceGone ? 1 : 0;
    // A caller built with a later header keeps the fields that this library does not know.
    std::memcpy(failure, &value, sizeof value);
    return 1;
  } catch (...) {
    return 0;  // the lock could not be had: nothing is written
  }
}
