// The image's last page counts as programmed whatever its check answers (a chip may leave its
// programming mode after it), but an answer that does not confirm it is said: a notice that
// names the chip and the answer, on every interface, and nothing else of the run changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "flashlink_fixture.h"

namespace flashlink::testing {
namespace {

constexpr int kTouchProductId = 0x0C10;

struct Interface {
  const char* name;
  int interfaceType;  // 1 USB, 2 I2C, 3 SPI
  int pages;
};

// How slave 2 answers the check of its last page.
struct LastAnswer {
  const char* name;
  const char* fault;  // the [fault] section's keys past chip and skip; empty: none
  // The messages that take the place of the baseline's "AA 00" after the last "Read
  // Feedback" of slave 2, the notice included.
  std::vector<Message> messages;
  int extraFeedbackReads;  // feedback reports beyond the baseline's
};

class LastPageTest : public FlashlinkFixture {
 protected:
  std::string Scenario(const Interface& interface, const std::string& faults) const {
    if (interface.interfaceType == 1) {
      return "[scenario]\ndevice = usb\n[usb]\nproduct_id = 0x0C10\n[master]\naddress = 0x20\n"
             "[slave1]\naddress = 0x22\n[slave2]\naddress = 0x24\n" +
             faults;
    }
    return BridgeScenario(interface.interfaceType == 2 ? "i2c" : "spi", "", faults);
  }

  CIIapParam Params(const Interface& interface) {
    CIIapParam param = BridgeParams(interface.interfaceType, MakeFirmwareFile(interface.pages));
    if (interface.interfaceType == 1) {
      param.viaBridge = false;
      param.pid = kTouchProductId;
    }
    return param;
  }

  // One whole phase on a fresh simulation; its messages and output reports.
  struct Outcome {
    ResultCode result = 0;
    std::vector<Message> messages;
    std::vector<std::pair<long long, std::vector<std::uint8_t>>> sent;
    std::vector<std::uint8_t> slave2;
  };
  Outcome Run(const Interface& interface, const std::string& faults) {
    TearDown();
    SetUp();
    Start(Scenario(interface, faults));
    CIIapParam param = Params(interface);
    Outcome outcome;
    outcome.result = RunPhase(param);
    outcome.messages = RecordedMessages();
    outcome.sent = Sent();
    outcome.slave2 = FlashOf("slave2");
    return outcome;
  }
};

bool IsFeedbackRead(const std::vector<std::uint8_t>& report) {
  return report.size() > 3 && report[1] == CHIP_IO && report[2] == 0 && report[3] == 2;
}

TEST_F(LastPageTest, AnAnswerThatDoesNotConfirmTheLastPageIsSaidAndChangesNothingElse) {
  const Interface interfaces[] = {{"USB", 1, 3}, {"I2C", 2, 3}, {"SPI", 3, 248}};
  const Message timeout{"ERR_READ_FEEDBACK_TIMEOUT", kMessageError};
  const Message read{"Read Feedback", kMessageInfo};
  const LastAnswer answers[] = {
      {"AA in byte 2", "kind = replace\nanswer = aa 00\n", {{"AA 00", kMessageInfo}}, 0},
      {"AA in byte 3", "kind = replace\nanswer = 00 aa\n", {{"00 AA", kMessageInfo}}, 0},
      {"EC 00",
       "kind = replace\nanswer = ec 00\n",
       {{"EC 00", kMessageInfo}, {"Last page of slave 2 not confirmed: ACK=EC 00", kMessageNotice}},
       0},
      // The write's 0xFA stays the last acknowledgement, so the feedback is read five times.
      {"time-out",
       "kind = drop\ncount = 5\n",
       {timeout,
        read,
        timeout,
        read,
        timeout,
        read,
        timeout,
        read,
        timeout,
        {"Last page of slave 2 not confirmed: ACK=timeout", kMessageNotice}},
       4},
  };
  for (const Interface& interface : interfaces) {
    SCOPED_TRACE(interface.name);
    const Outcome baseline = Run(interface, "");
    ASSERT_EQ(baseline.result, kResultOk);
    ASSERT_FALSE(baseline.slave2.empty());
    // Slave 2 is programmed first: its last page is the first "N/N".
    const std::string last =
        std::to_string(interface.pages) + "/" + std::to_string(interface.pages);
    const auto lastProgress =
        std::find(baseline.messages.begin(), baseline.messages.end(), Message{last, 3});
    ASSERT_NE(lastProgress, baseline.messages.end());
    const auto answerAt = lastProgress - 1;
    ASSERT_EQ(*answerAt, (Message{"AA 00", kMessageInfo}));
    ASSERT_EQ(*(answerAt - 1), read);
    const auto feedbackReads = std::count(baseline.messages.begin(), answerAt, read);

    for (const LastAnswer& answer : answers) {
      SCOPED_TRACE(answer.name);
      const Outcome outcome =
          Run(interface, std::string("[fault]\ncommand = feedback\nchip = slave2\nskip = ") +
                             std::to_string(interface.pages - 1) + "\n" + answer.fault);
      // The library's judgement stays: a success, every page in the chip.
      EXPECT_EQ(outcome.result, kResultOk);
      EXPECT_EQ(outcome.slave2, baseline.slave2);

      std::vector<Message> expected(baseline.messages.begin(), answerAt);
      expected.insert(expected.end(), answer.messages.begin(), answer.messages.end());
      expected.insert(expected.end(), answerAt + 1, baseline.messages.end());
      EXPECT_EQ(outcome.messages, expected);

      // The same reports; a time-out only reads the feedback again.
      std::vector<std::vector<std::uint8_t>> expectedReports;
      long long feedbackSeen = 0;
      for (const auto& [when, report] : baseline.sent) {
        expectedReports.push_back(report);
        if (IsFeedbackRead(report) && ++feedbackSeen == feedbackReads) {
          for (int i = 0; i < answer.extraFeedbackReads; ++i) {
            expectedReports.push_back(report);
          }
        }
      }
      std::vector<std::vector<std::uint8_t>> reports;
      for (const auto& [when, report] : outcome.sent) {
        reports.push_back(report);
      }
      EXPECT_EQ(reports, expectedReports);
      if (answer.extraFeedbackReads == 0) {
        EXPECT_EQ(outcome.sent, baseline.sent);  // at the same times too
      }
    }
  }
}

// Each chip is named; the master's first-page pass is not its last page.
TEST_F(LastPageTest, TheNoticeNamesEachChip) {
  const Interface i2c{"I2C", 2, 3};
  std::string faults;
  for (const auto& [chip, skip] : {std::pair<const char*, int>{"master", 3}, {"slave1", 2}}) {
    faults += std::string("[fault.") + chip +
              "]\nkind = replace\ncommand = feedback\nchip = " + chip +
              "\nskip = " + std::to_string(skip) + "\nanswer = 00 00\n";
  }
  faults +=
      "[fault.slave2]\nkind = replace\ncommand = feedback\nchip = slave2\nskip = 2\n"
      "answer = e4 00\n";
  const Outcome outcome = Run(i2c, faults);
  EXPECT_EQ(outcome.result, kResultOk);
  EXPECT_EQ(MessagesOfKind(kMessageNotice),
            (std::vector<std::string>{"Last page of slave 2 not confirmed: ACK=E4 00",
                                      "Last page of slave 1 not confirmed: ACK=00 00",
                                      "Last page of master not confirmed: ACK=00 00"}));
  const std::vector<std::string> info = MessagesOfKind(kMessageInfo);
  EXPECT_NE(std::find(info.begin(), info.end(), "Succeed to burn master"), info.end());
}

}  // namespace
}  // namespace flashlink::testing
