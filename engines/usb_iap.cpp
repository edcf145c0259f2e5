#include <optional>
#include <vector>

#include "engines/engines.h"
#include "engines/exchange.h"
#include "engines/messages.h"
#include "engines/timing.h"

namespace flashlink {

CUsbIAP::CUsbIAP(const EngineSettings& settings, HidLink& link, FailureRecord* failures)
    : IIAP(settings, link, failures) {}

ResultCode CUsbIAP::RunSequence() {
  if (Link().ProductId() != kIapProductId) {
    // Only the enter word's failure ends the switch: a device that missed the unlock word
    // stays in its normal mode and is not found under 0x0b.
    static_cast<void>(Send(MakeChipWord(Shape(), UNLOCK_KEY)));
    Pause(timing::kBetweenModeWords);
    if (!Send(MakeChipWord(Shape(), ENTER_IAP_KEY))) {
      SendMessage(kMessageError, kMessageBuffer512, "ERR_SEND_USB_IAP_CMD");
      return kResultUsbSwitchWrite;
    }
  }
  // The device comes back under 0x0b with another node but on the same USB port: only that
  // port is taken, never another device that happens to be in IAP mode. A platform that
  // does not tell the port leaves the process's own choice.
  const std::string port = Link().Location().usbPort;
  const DeviceSelector sameDevice =
      port.empty() ? Link().Selector() : DeviceSelector::OnUsbPort(port);
  CloseLink(Link());
  Pause(timing::kAfterSwitch);
  bool connected = false;
  // A station holds its unit to one device: what came back on the unit's port in its place.
  std::vector<HidLocation> strangers;
  for (int attempt = 0; attempt < timing::kConnectTries && !connected; ++attempt) {
    if (attempt > 0) {
      Pause(timing::kBetweenConnectTries);
      SendMessage(kMessageInfo, kMessageBuffer512, "Retry 0x0b connection");
    }
    connected = OpenLink(Link(), kIapProductId, sameDevice);
    NoteStrangers(Link(), strangers);
  }
  if (!connected) {
    SendMessage(kMessageError, kMessageBuffer512, "SWITCHING_TO_IAP_PID");
    const std::optional<DeviceHold> hold = Link().Hold();
    if (!hold || strangers.empty()) {
      return kResultUsbNoIapDevice;  // the touch device itself did not come back
    }
    SayNotUnitDevice(*hold, strangers, "did not come back");
    return kResultNotUnitDevice;
  }
  SendMessage(kMessageInfo, kMessageBuffer512, "Succeed switching PID to 0x0b");
  // Run has made sure that a chip is named: the closing report always goes.
  if (const ResultCode result = ProgramPresentChips(); result <= 0) {
    return result;
  }
  const BridgeReport closing = MakeCommand(Shape(), INTERFACE_SELECT);
  return Send(closing) ? kResultOk : kResultUsbClosingWrite;
}

}  // namespace flashlink
