#include "engines/exchange.h"

#include "engines/messages.h"
#include "link/hid_link.h"

namespace flashlink {

bool SendReport(const BridgeReport& report) {
  if (WriteReport(report.Bytes())) {
    return true;
  }
  ReportDisconnect();
  return false;
}

Answer AwaitReport(int timeoutMs, std::uint8_t* destination, int count) {
  const bool timedOut = WaitReport(timeoutMs, destination, count);
  if (!timedOut) {
    return Answer::kReport;
  }
  return ReportDisconnect() ? Answer::kGone : Answer::kTimeout;
}

bool ReportDisconnect() {
  HidLink& link = Link();
  if (!DeviceGone()) {
    return false;
  }
  if (link.connected && !link.disconnectReported.load()) {
    SendMessage(kMessageError, kMessageBuffer128, "Device disconnected");
    link.disconnectReported = true;
  }
  return true;
}

}  // namespace flashlink
