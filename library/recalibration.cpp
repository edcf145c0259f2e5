// Telling the touch controller to recalibrate and checking its acknowledgement.
#include "engines/iiap.h"
#include "engines/messages.h"
#include "Flashlink.h"
#include "link/bridge_commands.h"
#include "link/hid_link.h"
#include "link/link_environment.h"

using namespace flashlink;

// Sends the unlock key, then the recalibrate word after a pause, and judges the answer; each
// failure has its own result code, and a failed write or wait also reports a disconnect.
ResultCode CFlashlink::ReK() {
  if (!WriteReport(MakeChipWord(CurrentReportShape(), UNLOCK_KEY).Bytes())) {
    ReportDisconnect();
    return kResultRekUnlockWrite;
  }
  Pause(Millis(100));
  if (!WriteReport(MakeChipWord(CurrentReportShape(), kRecalibrateWord).Bytes())) {
    ReportDisconnect();
    return kResultRekWrite;
  }
  std::uint8_t answer[6] = {};
  // True here means failure, the reverse of WriteReport.
  if (WaitReport(2000, answer, 6)) {
    ReportDisconnect();
    SendMessage(kMessageError, kMessageBuffer512, "ReK ACK timeout");
    return kResultRekTimeout;
  }
  // Bytes 0 and 1 go unchecked; one mismatch in the other four means refusal, with the link not
  // reported lost.
  const bool done = answer[2] == kRecalibrated && answer[3] == kRecalibrated &&
                    answer[4] == kRecalibrated && answer[5] == kRecalibrated;
  return done ? kResultOk : kResultRekRefused;
}
