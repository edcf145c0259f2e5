// Short exchanges that change the mode of a chip or of the bridge.
#include "engines/iiap.h"
#include "engines/messages.h"
#include "link/link_environment.h"

namespace flashlink {

namespace {

constexpr int kEnterIapAnswerMs = 3000;
constexpr int kBootCodeAnswerMs = 3000;
constexpr Millis kBeforeEnterWord{20};
constexpr Millis kBootCodeSettle{3000};

bool SendModeHold(std::uint8_t value) {
  const std::uint8_t argument[] = {value};
  return SendReport(MakeCommand(CurrentReportShape(), MODE_HOLD, argument));
}

bool SendSignals(std::uint8_t b5) {
  const std::uint8_t arguments[] = {0, 0, 0, b5};
  return SendReport(MakeCommand(CurrentReportShape(), SIGNALS, arguments));
}

}  // namespace

ResultCode IIAP::EnterIapMode(int address) {
  const ReportShape shape = CurrentReportShape();
  if (!SendReport(MakeSelectTarget(shape, address))) {
    return kResultSelectWrite;
  }
  if (BridgeEntersIap()) {
    return kResultOk;  // the bridge has put the chip into IAP mode already
  }
  Pause(kBeforeEnterWord);
  const ChipWord& word = (Type().enterWord == EnterWord::kEiapWithNewIap && Settings().newIap)
                             ? kEnterIapWord
                             : ENTER_IAP_KEY;
  if (!SendReport(MakeChipWord(shape, word))) {
    return kResultEnterIapWrite;
  }
  // The chip may answer; what it says, and whether it says anything, is not needed.
  static_cast<void>(WaitAnswer(kEnterIapAnswerMs));
  return kResultOk;
}

ResultCode RunMain(int address) {
  const ReportShape shape = CurrentReportShape();
  if (!SendReport(MakeSelectTarget(shape, address))) {
    return kResultSelectWrite;
  }
  return SendReport(MakeChipWord(shape, kMainWord)) ? kResultOk : kResultMainWrite;
}

bool LeaveIap() {
  const std::uint8_t end[] = {0};
  return SendReport(MakeCommand(CurrentReportShape(), IAP_ENABLE, end));
}

bool ResetPulse() {
  if (!SendModeHold(1) || !SendSignals(0x00)) {
    return false;
  }
  Pause(Millis(2));
  if (!SendSignals(0x08)) {
    return false;
  }
  Pause(Millis(10));
  return SendModeHold(0);
}

bool IIAP::UpdateBootCode() {
  if (!SendModeHold(1)) {
    return false;
  }
  // The chip needs the time to replace its boot code before it can report.
  Pause(kBootCodeSettle);
  if (!SendReport(MakeChipRead(CurrentReportShape(), 4))) {
    return false;
  }
  const bool answered = WaitAnswer(kBootCodeAnswerMs) == Answer::kReport;
  if (!answered) {
    SendMessage(kMessageError, kMessageBuffer256, "Read update boot code feedback timeout");
  }
  SendMessage(kMessageDetail, kMessageBuffer256, "Update boot code ACK: 0x%X 0x%X 0x%X 0x%X",
              answer[2], answer[3], answer[4], answer[5]);
  bool outcome = false;
  const bool status = answer[2] == 'U' && answer[3] == 'V' && answer[4] == 'W';
  if (status && answer[5] == 'U') {
    SendMessage(kMessageError, kMessageBuffer256, "FAIL: Checksum mismatch of embedded Boot code");
  } else if (status && answer[5] == 'X') {
    SendMessage(kMessageNotice, kMessageBuffer256,
                "IGNORING: On-chip and new Boot code are the same");
    outcome = true;
  } else if (status && answer[5] == 'Y') {
    SendMessage(kMessageInfo, kMessageBuffer256,
                "SUCCESS: Finish replacing on-chip Boot code with embedded");
    outcome = true;
  } else {
    SendMessage(kMessageError, kMessageBuffer256, "ERROR: Unknow ACK after Update Boot code");
  }
  const bool closed = SendModeHold(0);
  // Without an answer the bytes judged above are an earlier exchange's: whatever they
  // say, the chip never reported its boot code replaced.
  return outcome && closed && answered;
}

}  // namespace flashlink
