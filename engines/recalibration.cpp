#include "engines/recalibration.h"

#include <cstdint>

#include "engines/exchange.h"
#include "engines/messages.h"
#include "link/bridge_commands.h"
#include "link/link_environment.h"

namespace flashlink {

namespace {

constexpr Millis kAfterUnlock{100};
constexpr int kAcknowledgeWaitMs = 2000;

}  // namespace

ResultCode Recalibrate() {
  if (!SendReport(MakeChipWord(CurrentReportShape(), UNLOCK_KEY))) {
    return kResultRekUnlockWrite;
  }
  Pause(kAfterUnlock);
  if (!SendReport(MakeChipWord(CurrentReportShape(), kRecalibrateWord))) {
    return kResultRekWrite;
  }
  std::uint8_t answer[6] = {};
  if (AwaitReport(kAcknowledgeWaitMs, answer, 6) != Answer::kReport) {
    SendMessage(kMessageError, kMessageBuffer512, "ReK ACK timeout");
    return kResultRekTimeout;
  }
  const bool done = answer[2] == kRecalibrated && answer[3] == kRecalibrated &&
                    answer[4] == kRecalibrated && answer[5] == kRecalibrated;
  return done ? kResultOk : kResultRekRefused;
}

}  // namespace flashlink
