// The library object: parameters, engine choice, connection, and the update or the
// recalibration of one phase.
#include <algorithm>
#include <string>
#include <vector>

#include "engines/engines.h"
#include "engines/messages.h"
#include "library/Flashlink.h"
#include "library/library_state.h"
#include "link/hid_link.h"
#include "link/link_environment.h"

using namespace flashlink;

namespace {
constexpr Millis kBeforeIapRetry{1000};
constexpr int kMinimumPageDelayMs = 35;

// ConnectLink, adding the nodes of matching devices that another program holds, which
// discovery passed over, to `busy`.
bool ConnectNotingBusy(std::uint16_t productId, std::vector<std::string>& busy) {
  const bool connected = ConnectLink(productId);
  for (const std::string& node : Link().busyNodes) {
    if (std::find(busy.begin(), busy.end(), node) == busy.end()) {
      busy.push_back(node);
    }
  }
  return connected;
}

void SayBusy(const std::vector<std::string>& busy, MessageKind kind) {
  for (const std::string& node : busy) {
    SendMessage(kind, kMessageBuffer512, "Device %s is in use by another program", node.c_str());
  }
}
}  // namespace

void SetCallBackReceiveMsg(FlashlinkMessageCallback callback) {
  SetMessageCallback(callback);
}

// The other platform raised its timer resolution to 1 ms here for the object's lifetime;
// Linux sleeps and timed waits are already that fine, so there is nothing to ask for.
CFlashlink::CFlashlink() = default;

CFlashlink::~CFlashlink() {
  if (Link().connected) {
    CloseLink();
  }
  CurrentEngine().reset();
}

CFlashlink& CFlashlink::operator=(const CFlashlink& other) = default;

void CFlashlink::SetParams(CIIapParam* param) {
  if (param == nullptr) {
    return;
  }
  viaBridge = param->viaBridge;
  if (viaBridge) {
    param->pid = kIapProductId;
  }
  vddLevel = param->vddLevel;
  vioLevel = param->vioLevel;
  pid = param->pid;
  interfaceType = param->interfaceType;
  rekMode = param->rekMode != 0;
  CurrentEngine().reset();
  CurrentEngine() = CreateEngine(*param);
}

ResultCode CFlashlink::Connect() {
  const auto productId = static_cast<std::uint16_t>(pid);
  // Devices that another program holds are passed over; the operator hears of them, and
  // when no other device was free they are the reason.
  std::vector<std::string> busy;
  if (ConnectNotingBusy(productId, busy)) {
    SayBusy(busy, kMessageNotice);
    return kResultOk;
  }
  if (interfaceType == 1) {
    // A touch device left in IAP mode by an interrupted update shows the IAP product ID.
    Pause(kBeforeIapRetry);
    if (ConnectNotingBusy(kIapProductId, busy)) {
      SayBusy(busy, kMessageNotice);
      return kResultOk;
    }
  }
  if (!busy.empty()) {
    SayBusy(busy, kMessageError);
    return kResultDeviceBusy;
  }
  if (interfaceType == 1) {
    SendMessage(kMessageError, kMessageBuffer512,
                "Connect to device (PID=0x%x) and retry 0x0b failed", static_cast<unsigned>(pid));
  } else {
    SendMessage(kMessageError, kMessageBuffer512, "Connect to device (PID=0x%x) failed",
                static_cast<unsigned>(pid));
  }
  return kResultNoDevice;
}

void CFlashlink::disconnect() {
  if (Link().connected) {
    CloseLink();
  }
}

bool CFlashlink::IsConnect() {
  return Link().connected;
}

double CFlashlink::GetFlashlinkVer() {
  return version;
}

ResultCode CFlashlink::Execute() {
  const ResultCode result = rekMode ? ReK() : Do_IAP();
  if (Link().connected) {
    CloseLink();
  }
  return result;
}

ResultCode CFlashlink::Do_IAP() {
  IIAP* engine = CurrentEngine().get();
  if (engine == nullptr) {
    return kResultNoSequence;  // no engine for this interface type: nothing to run
  }
  if (iapHelloSeen) {
    engine->SetBridgeEntry(true);
  }
  const ResultCode loaded =
      engine->eraseMode ? engine->BuildEraseImage() : engine->LoadFirmwareFile();
  if (loaded <= 0) {
    return loaded;
  }
  const bool needsFloor = engine->interfaceType == 1 || IsSpiInterface(engine->interfaceType);
  if (needsFloor && engine->pageDelayMs < kMinimumPageDelayMs) {
    engine->pageDelayMs = kMinimumPageDelayMs;
  }
  return engine->RunSequence();
}
