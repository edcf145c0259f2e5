// One report to the device and the wait for its answer, as every exchange of the engines
// goes: a report that does not go out and an answer that does not come both first ask
// whether the device has gone, so that the operator reads that cause before anything else.
#pragma once

#include <cstdint>
#include <vector>

#include "engines/bridge_commands.h"
#include "engines/failure.h"
#include "link/clock.h"
#include "link/device_selector.h"
#include "link/hid_link.h"

namespace flashlink {

// What a wait for the device's answer came to.
enum class Answer {
  kReport,   // a report came; its first bytes are in the destination
  kTimeout,  // none came in time; the destination is as it was
  kGone,     // the device went away; "Device disconnected" has been said
};

// `failures` (none: null) is the record of the library call that the exchange belongs to:
// a write that did not go out leaves its system error there, a device that went away its
// loss.

// Sends one report through the link; false when it did not go out.
[[nodiscard]] bool SendReport(HidLink& link, const BridgeReport& report, FailureRecord* failures);

// Waits up to `timeout` for the next report and copies its first `count` bytes to
// `destination`, which a time-out leaves as it was.
[[nodiscard]] Answer AwaitReport(HidLink& link, Millis timeout, std::uint8_t* destination,
                                 int count, FailureRecord* failures);

// True when the link's device has gone away; the first time in a connection it says
// "Device disconnected" (kind 0). Each place where a step learns that its write or its
// wait failed asks it first, so that the operator reads the cause before anything else;
// the library's messages of kinds 0, 2 and 5 that would follow it are dropped until the
// link is opened or closed again.
bool ReportDisconnect(HidLink& link, FailureRecord* failures);

// The loss of the connected device has been said already ("Device disconnected"): a call
// that goes on with this connection starts out with the device gone.
bool DisconnectReported(const HidLink& link);

// The link's Connect and Close for everything above the link: a new connection, and the
// end of one, let the messages that a lost device silenced speak again.
bool OpenLink(HidLink& link, std::uint16_t productId);
bool OpenLink(HidLink& link, std::uint16_t productId, const DeviceSelector& selector);
void CloseLink(HidLink& link);

// Adds the devices that the link's latest discovery found in the held device's place to
// `strangers`, each node once.
void NoteStrangers(const HidLink& link, std::vector<HidLocation>& strangers);
// Says which devices were found in the held device's place (kind 0), then that the held
// device `fate` ("is not there any more", "did not come back").
void SayNotUnitDevice(const DeviceHold& hold, const std::vector<HidLocation>& strangers,
                      const char* fate);

}  // namespace flashlink
