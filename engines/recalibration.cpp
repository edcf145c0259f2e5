/*
 * Runs one blocking exchange over the link in which each step goes ahead only if the one before it
 * succeeded, and each way to fail has its own result code.
 */
#include "engines/recalibration.h"

#include <cstdint>

#include "engines/bridge_commands.h"
#include "engines/exchange.h"
#include "engines/messages.h"
#include "engines/timing.h"

namespace flashlink {

ResultCode Recalibrate(HidLink& link, FailureRecord* failures) {
  if (!SendReport(link, MakeChipWord(ShapeOf(link), UNLOCK_KEY), failures)) {
    return kResultRekUnlockWrite;
  }
  link.Pause(timing::kAfterUnlock);
  if (!SendReport(link, MakeChipWord(ShapeOf(link), kRecalibrateWord), failures)) {
    return kResultRekWrite;
  }
  // Holds just enough for the judged bytes 2 to 5; bytes 0 and 1 are not looked at.
  std::uint8_t answer[6] = {};
  if (AwaitReport(link, timing::kRecalibrationAnswer, answer, 6, failures) != Answer::kReport) {
    SendMessage(kMessageError, kMessageBuffer512, "ReK ACK timeout");
    return kResultRekTimeout;
  }
  // One differing byte is enough for a refusal, which is returned without a message, unlike the
  // time-out.
  const bool done = answer[2] == kRecalibrated && answer[3] == kRecalibrated &&
                    answer[4] == kRecalibrated && answer[5] == kRecalibrated;
  return done ? kResultOk : kResultRekRefused;
}

}  // namespace flashlink
