#include "engines/exchange.h"

#include <algorithm>

#include "engines/messages.h"

namespace flashlink {

bool SendReport(HidLink& link, const BridgeReport& report, FailureRecord* failures) {
  if (link.Write(report.Bytes())) {
    return true;
  }
  if (failures != nullptr) {
    failures->WriteFailed(link.LastWriteError());
  }
  ReportDisconnect(link, failures);
  return false;
}

Answer AwaitReport(HidLink& link, Millis timeout, std::uint8_t* destination, int count,
                   FailureRecord* failures) {
  // Wait returns true when nothing came, the opposite sense to Write above.
  const bool timedOut = link.Wait(static_cast<int>(timeout.count()), destination, count);
  if (!timedOut) {
    return Answer::kReport;
  }
  return ReportDisconnect(link, failures) ? Answer::kGone : Answer::kTimeout;
}

bool ReportDisconnect(HidLink& link, FailureRecord* failures) {
  if (!link.DeviceGone()) {
    return false;
  }
  if (link.Connected() && !link.DisconnectReported()) {
    SendMessage(kMessageError, kMessageBuffer128, "Device disconnected");
    link.NoteDisconnectReported();
    // Comes after the message, which is itself of a kind that the silence drops.
    SilenceAfterDisconnect(true);
    if (failures != nullptr) {
      failures->DeviceGone();
    }
  }
  return true;
}

bool DisconnectReported(const HidLink& link) {
  return link.Connected() && link.DisconnectReported();
}

bool OpenLink(HidLink& link, std::uint16_t productId) {
  return OpenLink(link, productId, link.Selector());
}

bool OpenLink(HidLink& link, std::uint16_t productId, const DeviceSelector& selector) {
  // Connect closes a connection that is still open before it looks for the device.
  SilenceAfterDisconnect(false);
  return link.Connect(productId, selector);
}

void CloseLink(HidLink& link) {
  link.Close();
  SilenceAfterDisconnect(false);
}

void NoteStrangers(const HidLink& link, std::vector<HidLocation>& strangers) {
  for (const HidLocation& stranger : link.Strangers()) {
    if (std::none_of(strangers.begin(), strangers.end(),
                     [&](const HidLocation& seen) { return seen.node == stranger.node; })) {
      strangers.push_back(stranger);
    }
  }
}

void SayNotUnitDevice(const DeviceHold& hold, const std::vector<HidLocation>& strangers,
                      const char* fate) {
  for (const HidLocation& stranger : strangers) {
    SendMessage(kMessageError, kMessageBuffer512,
                "Device %s on USB port %s (serial number %s) is not the unit's device",
                stranger.node.c_str(), stranger.usbPort.c_str(),
                stranger.serial.empty() ? "none" : stranger.serial.c_str());
  }
  SendMessage(kMessageError, kMessageBuffer512, "The unit's device (%s) %s",
              hold.Describe().c_str(), fate);
}

}  // namespace flashlink
