// Writing the image into one chip, page by page: select the chip, the Run-IAP handshake
// when the chip needs it, then for each page its chunks, the page write, the page delay,
// the feedback read and the judgement, with a bad page programmed again.
#include <string>

#include "engines/iiap.h"
#include "engines/messages.h"
#include "engines/timing.h"

namespace flashlink {

namespace {

constexpr int kRunIapAttempts = 3;
constexpr int kWritePageSends = 4;
constexpr int kFeedbackSends = 5;
constexpr int kPageFailuresAllowed = 5;

// The report as the retry message shows it: lowercase hex without leading zeros.
std::string HexDump(const BridgeReport& report) {
  std::string text;
  char byte[4];
  for (const std::uint8_t value : report.Bytes()) {
    std::snprintf(byte, sizeof byte, "%x", value);
    text += byte;
    text += ' ';
  }
  return text;
}

void Say(MessageKind kind, const char* text) {
  SendMessage(kind, kMessageBuffer1024, "%s", text);
}

}  // namespace

ResultCode IIAP::ProgramChipPass(int address, int chipIndex, bool firstPageOnly) {
  SendMessage(kMessageChipStart, kMessageBuffer512, "%d", chipIndex);
  if (failures_ != nullptr) {
    failures_->ChipStarted(chipIndex, image.pageCount);
  }
  const ResultCode result = ProgramChip(address, chipIndex, firstPageOnly);
  if (result > 0 && failures_ != nullptr) {
    failures_->ChipFinished();
  }
  return result;
}

ResultCode IIAP::ProgramChip(int address, int chipIndex, bool firstPageOnly) {
  const ReportShape shape = Shape();
  const BridgeReport select = MakeSelectTarget(shape, address);
  int failureCount = 0;
  std::uint8_t lastAck = 0;

  if (BridgeEntersIap()) {
    // The selection that follows is the step that must go out; it is checked.
    static_cast<void>(EnterBridgeIap());
  }
  if (!Send(select)) {
    Say(kMessageError, "ERR_IAP_PARAMETER");
    return kResultSelectWrite;
  }

  // Some chips shake hands before every pass, and take the bridge's 0xFA for an answer.
  const bool everyChip = Type().handshake == Handshake::kEveryChipFaTaken;
  const bool handshake =
      chipIndex == 1 || chipIndex == 2 || firstPageOnly || Settings().eraseMode || everyChip;
  if (handshake) {
    bool accepted = false;
    bool lastTimedOut = false;
    for (int attempt = 1; attempt <= kRunIapAttempts && !accepted; ++attempt) {
      if (!Send(MakeRunIap(shape, address))) {
        Say(kMessageError, "ERR_RUN_IAP");
        return kResultRunIapWrite;
      }
      // The answer area is not cleared here: a time-out leaves the previous answer.
      lastTimedOut = WaitAnswer(timing::kChipAnswer) != Answer::kReport;
      if (lastTimedOut) {
        Say(kMessageError, "ERR_RUN_IAP_TIMEOUT");
        Say(kMessageError, "Run IAP Error!! ACK Timeout!");
        continue;
      }
      lastAck = answer[2];
      SendMessage(kMessageInfo, kMessageBuffer1024, "Run IAP ACK=%X", lastAck);
      if (lastAck == kChipBusy) {
        if (attempt < kRunIapAttempts) {
          SendMessage(kMessageInfo, kMessageBuffer1024, "~~~~> Retry Run IAP (%d)", attempt);
        }
      } else if (lastAck == address || (lastAck == kPageTaken && everyChip)) {
        accepted = true;
      }
    }
    if (!accepted) {
      if (lastTimedOut) {
        return kResultRunIapTimeout;
      }
      Say(kMessageError, "RETRY_RUN_IAP_COMMAND ERROR");
      if (LeaveIap()) {
        Say(kMessageInfo, "Leave IAP");
      } else {
        Say(kMessageError, "Leave IAP command error");
      }
      return kResultRunIapRefused;
    }
  }

  if (!Send(select)) {
    Say(kMessageError, "ERR_IAP_PARAMETER");
    return kResultSelectWrite;
  }
  Pause(timing::kAfterSecondSelect);

  // An image without pages has no page 0 for a first-page pass either.
  const int pagesToWrite = firstPageOnly ? std::min(1, image.pageCount) : image.pageCount;
  const std::vector<PageChunk> chunks = PageChunks(shape.length);
  int p = 0;
  while (p < pagesToWrite) {
    const std::span<const std::uint8_t> page = image.Page(p);

    for (const PageChunk& chunk : chunks) {
      const BridgeReport data = MakePageData(shape, page, chunk.offset, chunk.count);
      if (failureCount > 0) {
        SendMessage(kMessageNotice, kMessageBuffer1024, "Retry send IAP data\n%s",
                    HexDump(data).c_str());
      }
      if (!Send(data)) {
        // A lost chunk does not stop the page; the chip's feedback judges it.
        SendMessage(kMessageError, kMessageBuffer1024, "Send IAP Data to Bridge: Error %d",
                    Link().LastWriteError());
      }
    }

    for (int send = 1;; ++send) {
      SendMessage(kMessageInfo, kMessageBuffer1024, "Succeed to send IAP Data (Pages %d)", p + 1);
      const BridgeReport writePage = MakeCommand(shape, WRITE_PAGE);
      SendMessage(kMessageInfo, kMessageBuffer1024, "Write Page: 0X%2.2X", PageAddress(page));
      if (!Send(writePage)) {
        return kResultWritePageWrite;
      }
      answer.fill(0);
      if (WaitAnswer(timing::kChipAnswer) != Answer::kReport) {
        Say(kMessageNotice, "WRITE_PAGE_ACK_TIMEOUT_AND_RETRY");
        if (send == kWritePageSends) {
          SendMessage(kMessageError, kMessageBuffer1024,
                      "Write page %d retry error since ACK timeout", p);
          return kResultWritePageTimeout;
        }
        continue;  // only a time-out sends the page write again
      }
      lastAck = answer[2];
      SendMessage(kMessageInfo, kMessageBuffer1024, "%2.2X %2.2X", answer[2], answer[3]);
      if (lastAck != kPageTaken && send == kWritePageSends) {
        SendMessage(kMessageError, kMessageBuffer1024, "Write page %d ACK (%2.2X) error", p,
                    lastAck);
        return kResultWritePageRefused;
      }
      break;
    }

    Pause(Millis(Settings().pageDelayMs));

    const BridgeReport readFeedback = MakeChipRead(shape, 2);
    int feedbackSends = 0;
    bool feedbackTimedOut = false;
    do {
      Say(kMessageInfo, "Read Feedback");
      if (!Send(readFeedback)) {
        Say(kMessageError, "ERR_SEND_READ_FEEDBACK_CMD");
        return kResultFeedbackWrite;
      }
      ++feedbackSends;
      answer.fill(0);
      feedbackTimedOut = WaitAnswer(timing::kChipAnswer) != Answer::kReport;
      if (feedbackTimedOut) {
        // The last acknowledgement stays: after a 0xFA the feedback is read again.
        Say(kMessageError, "ERR_READ_FEEDBACK_TIMEOUT");
      } else {
        lastAck = answer[2];
        SendMessage(kMessageInfo, kMessageBuffer1024, "%2.2X %2.2X", answer[2], answer[3]);
      }
    } while (lastAck == kPageTaken && feedbackSends < kFeedbackSends);

    const bool lastPage = p == image.pageCount - 1;
    const bool confirmed = answer[2] == kPageGood || answer[3] == kPageGood;
    if (lastPage && !confirmed) {
      // The last page counts as good whatever the chip answered (a chip may leave its
      // programming mode after it), but an answer that did not confirm it is said.
      char answerText[8];
      std::snprintf(answerText, sizeof answerText, "%2.2X %2.2X", answer[2], answer[3]);
      SendMessage(kMessageNotice, kMessageBuffer1024, kFlashlinkLastPageUnconfirmed,
                  FlashlinkChipName(chipIndex),
                  feedbackTimedOut ? kFlashlinkAnswerTimeout : answerText);
    }
    if (!lastPage) {
      if (confirmed) {
        failureCount = 0;
      } else {
        ++failureCount;
        SendMessage(kMessageError, kMessageBuffer1024, "Write Page %d failed %d, ACK=%2.2X %2.2X",
                    p, failureCount, answer[2], answer[3]);
        if (failureCount >= kPageFailuresAllowed) {
          SendMessage(kMessageError, kMessageBuffer1024, "Programming Fail, exceed %d times!",
                      kPageFailuresAllowed);
          return kResultPageFailed;
        }
        Pause(timing::kBeforePageRetry);
        continue;  // the same page again, from its first chunk
      }
    }
    SendMessage(kMessageProgress, kMessageBuffer1024, "%d/%d", p + 1, image.pageCount);
    ++p;
    if (failures_ != nullptr) {
      failures_->PagesWritten(p);
    }
  }
  return kResultOk;
}

}  // namespace flashlink
