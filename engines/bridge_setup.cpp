#include "engines/bridge_setup.h"

#include <initializer_list>
#include <vector>

#include "engines/exchange.h"
#include "engines/messages.h"
#include "engines/timing.h"
#include "firmware/interface_types.h"

namespace flashlink {

namespace {

// The set-up and the release are no calls whose value the program reads, so they keep no
// failure record: a loss of the device that they say carries over to the next call through
// the connection (DisconnectReported).
constexpr FailureRecord* kNoRecord = nullptr;

// The bridge needs 20 ms to act on a set-up report before it takes the next one. A report
// that does not go out stops nothing: the hello wait, or the run after it, fails instead.
void SendAndSettle(HidLink& link, std::uint8_t command,
                   std::initializer_list<std::uint8_t> arguments, bool settle = true) {
  const std::vector<std::uint8_t> bytes(arguments);
  static_cast<void>(SendReport(link, MakeCommand(ShapeOf(link), command, bytes), kNoRecord));
  if (settle) {
    link.Pause(timing::kBridgeSettle);
  }
}

}  // namespace

std::uint8_t VddPowerByte(int vddLevel) {
  switch (vddLevel) {
    case 0:
    case 1:
      return 0x00;
    case 2:
      return 0x02;
    case 3:
      return 0x04;
    default:
      return 0x08;
  }
}

std::uint8_t VddRailBase(int vddLevel) {
  switch (vddLevel) {
    case 0:
      return 0x40;
    case 1:
      return 0x80;
    default:
      return 0x00;
  }
}

std::uint8_t VioRailBit(int vioLevel) {
  const unsigned bit = vioLevel >= 0 && vioLevel <= 4 ? 1u << vioLevel : 0x20u;
  return static_cast<std::uint8_t>(bit);
}

bool ConfigureBridge(HidLink& link, const BridgeSetup& setup, bool entersIap) {
  const int vddLevel = setup.vddLevel;
  // A number that no engine programs still selects a bus of the bridge's own.
  const InterfaceType type = InterfaceTypeOf(setup.interfaceType);
  const std::uint8_t vdd = VddPowerByte(vddLevel);
  const std::uint8_t rail = VddRailBase(vddLevel);
  SendAndSettle(link, POWER, {0x00, vdd, 0x00, rail});
  SendAndSettle(link, POWER,
                {0x00, vdd, 0x00, static_cast<std::uint8_t>(rail | VioRailBit(setup.vioLevel))});
  SendAndSettle(link, INTERFACE_SELECT, {0x00, 0x80, type.selectByte, 0x82});
  SendAndSettle(link, SIGNALS, {0x00, 0x00, 0x04, 0x08});
  SendAndSettle(link, POWER, {0x00, 0x00, 0x00, 0xA2}, false);
  if (type.bus == ChipBus::kI2c) {
    SendAndSettle(link, I2C_SETUP, {0x20, 0x00, 0x00, 0x00}, false);
  }
  if (type.bus == ChipBus::kSpi) {
    SendAndSettle(link, SIGNALS, {0x00, 0x00, 0x00, 0x08});
  } else {
    SendAndSettle(link, BUS_SETUP, {0x28, 0x00, 0x00, 0x00});
  }

  SendMessage(kMessageInfo, kMessageBuffer512, "Waiting Hello...");
  std::uint8_t hello[10] = {};
  if (AwaitReport(link, timing::kHelloWait, hello, 10, kNoRecord) != Answer::kReport) {
    SendMessage(kMessageError, kMessageBuffer512, "GetACK timeout after [Wait Hello...]!");
    return entersIap;
  }
  SendMessage(kMessageInfo, kMessageBuffer512, "%2.2x %2.2x %2.2x %2.2x", hello[2], hello[3],
              hello[4], hello[5]);
  if (hello[2] == 0x55 && hello[3] == 0x55 && hello[4] == 0x80 && hello[5] == 0x80) {
    entersIap = true;  // the bridge puts the chips into IAP mode by itself
  }
  if (entersIap) {
    return true;
  }
  SendAndSettle(link, POST_HELLO, {});
  const std::uint8_t registers[] = {0x00, 0xF0, 0xE0, 0x10};
  for (const std::uint8_t reg : registers) {
    // What the registers hold is not needed; a read that does not go out stops nothing.
    static_cast<void>(
        SendReport(link, MakeChipWord(ShapeOf(link), RegisterReadWord(reg)), kNoRecord));
    if (reg != registers[3]) {
      link.Pause(timing::kBridgeSettle);
    }
  }
  return false;
}

void ReleaseBridge(HidLink& link) {
  SendAndSettle(link, POWER, {0x00, 0x00, 0x00, 0x22});
  SendAndSettle(link, POWER, {0x00, 0x00, 0x00, 0x00});
  SendAndSettle(link, INTERFACE_SELECT, {0x00, 0x00, 0x00, 0x00});
  SendAndSettle(link, SIGNALS, {0x00, 0x00, 0x04, 0x00});
  SendAndSettle(link, POWER, {0x00, 0x00, 0x00, 0x00});
}

}  // namespace flashlink
