#include "engines/engines.h"
#include "engines/messages.h"
#include "link/hid_link.h"
#include "link/link_environment.h"

namespace flashlink {

namespace {

constexpr Millis kBetweenModeWords{100};
// The device drops off the bus and needs this long before it shows up under 0x0b.
constexpr Millis kAfterSwitch{2000};
constexpr Millis kBetweenTries{1000};
constexpr int kConnectTries = 6;

}  // namespace

CUsbIAP::CUsbIAP(const EngineSettings& settings) : IIAP(settings) {}

ResultCode CUsbIAP::RunSequence() {
  if (Link().productId != kIapProductId) {
    // Only the enter word's failure ends the switch: a device that missed the unlock word
    // stays in its normal mode and is not found under 0x0b.
    static_cast<void>(SendReport(MakeChipWord(CurrentReportShape(), UNLOCK_KEY)));
    Pause(kBetweenModeWords);
    if (!SendReport(MakeChipWord(CurrentReportShape(), ENTER_IAP_KEY))) {
      SendMessage(kMessageError, kMessageBuffer512, "ERR_SEND_USB_IAP_CMD");
      return kResultUsbSwitchWrite;
    }
  }
  // The device comes back under 0x0b with another node but on the same USB port: only that
  // port is taken, never another device that happens to be in IAP mode. A platform that
  // does not tell the port leaves the process's own choice.
  const std::string port = Link().location.usbPort;
  const DeviceSelector sameDevice =
      port.empty() ? CurrentDeviceSelector() : DeviceSelector::OnUsbPort(port);
  CloseLink();
  Pause(kAfterSwitch);
  bool connected = false;
  for (int attempt = 0; attempt < kConnectTries && !connected; ++attempt) {
    if (attempt > 0) {
      Pause(kBetweenTries);
      SendMessage(kMessageInfo, kMessageBuffer512, "Retry 0x0b connection");
    }
    connected = ConnectLink(kIapProductId, sameDevice);
  }
  if (!connected) {
    SendMessage(kMessageError, kMessageBuffer512, "SWITCHING_TO_IAP_PID");
    return kResultUsbNoIapDevice;
  }
  SendMessage(kMessageInfo, kMessageBuffer512, "Succeed switching PID to 0x0b");
  if (const ResultCode result = ProgramPresentChips(); result <= 0) {
    return result;
  }
  if (!AnyChipPresent()) {
    return kResultOk;
  }
  const BridgeReport closing = MakeCommand(CurrentReportShape(), INTERFACE_SELECT);
  return SendReport(closing) ? kResultOk : kResultUsbClosingWrite;
}

}  // namespace flashlink
