// Paths of the protocol core that the whole-update tests pass over: the I2C run with
// NEW_IAP, the bridge's release on an open link, the pauses of a run on one timed
// transcript, the Run-IAP handshake refused and unanswered, and recalibration chosen by a
// rekMode other than 1.
#include <gtest/gtest.h>

#include <algorithm>

#include "flashlink_fixture.h"

namespace flashlink::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reports of the bridge's configuration with an ordinary hello (I2C).
constexpr std::size_t kConfigurationReports = 12;

struct TimedReport {
  long long at;  // ms after the first report of the part looked at
  Bytes head;    // bytes 1.. as far as given; every later byte is 0
  bool operator==(const TimedReport&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TimedReport& report) {
  out << "{" << report.at << ",";
  for (const std::uint8_t byte : report.head) {
    out << " " << std::hex << static_cast<int>(byte) << std::dec;
  }
  return out << "}";
}

Bytes Word(std::uint8_t command, const ChipWord& word) {
  return {command, 4, word[0], word[1], word[2], word[3]};
}

class ProtocolCoreTest : public FlashlinkFixture {
 protected:
  void Prepare(CIIapParam& param) {
    library_->SetParams(&param);
    ASSERT_EQ(library_->Connect(), kResultOk);
    library_->ConfigureTarvoBridge();
  }

  // The output reports from report `first` on, their times counted from that report's and
  // their bytes cut after the last one that is not 0 (at least `keep` bytes after byte 0).
  std::vector<TimedReport> TimedFrom(std::size_t first, std::size_t keep = 1) const {
    const auto sent = Sent();
    std::vector<TimedReport> reports;
    for (std::size_t i = first; i < sent.size(); ++i) {
      const Bytes& bytes = sent[i].second;
      Bytes head(bytes.begin() + 1, bytes.end());
      while (head.size() > keep && head.back() == 0) {
        head.pop_back();
      }
      reports.push_back({sent[i].first - sent[first].first, head});
    }
    return reports;
  }

  // The messages after the last chip-start message.
  std::vector<Message> MessagesOfLastChip() const {
    const auto& all = RecordedMessages();
    const auto last = std::find_if(all.rbegin(), all.rend(),
                                   [](const Message& m) { return m.kind == kMessageChipStart; });
    return std::vector<Message>(last.base(), all.end());
  }
};

TEST_F(ProtocolCoreTest, NewIapRunResetsAndEntersWithEiap) {
  Start(BridgeScenario("i2c", "", "", "", "enter = eiap\n"));
  CIIapParam param = BridgeParams(2, MakeFirmwareFile(3));
  param.newIap = true;
  Prepare(param);
  ASSERT_EQ(Written().size(), kConfigurationReports);
  ASSERT_EQ(library_->Execute(), kResultOk);

  std::vector<Bytes> heads;
  for (const TimedReport& report : TimedFrom(kConfigurationReports)) {
    heads.push_back(report.head);
  }
  ASSERT_GE(heads.size(), 11u);
  const std::vector<Bytes> opening(heads.begin(), heads.begin() + 11);
  EXPECT_EQ(opening, (std::vector<Bytes>{{MODE_HOLD, 1},
                                         {SIGNALS},
                                         {SIGNALS, 0, 0, 0, 8},
                                         {MODE_HOLD},
                                         {IAP_ENABLE, 1},
                                         {SELECT_TARGET, 0x84, 0x24},
                                         Word(CHIP_IO, kEnterIapWord),
                                         {SELECT_TARGET, 0x84, 0x22},
                                         Word(CHIP_IO, kEnterIapWord),
                                         {SELECT_TARGET, 0x84, 0x20},
                                         Word(CHIP_IO, kEnterIapWord)}));
  for (const Bytes& report : Written()) {
    EXPECT_NE(Bytes(report.begin() + 1, report.begin() + 7), Word(CHIP_IO, ENTER_IAP_KEY));
  }
  for (const char* chip : {"master", "slave1", "slave2"}) {
    EXPECT_EQ(FlashOf(chip), firmware_) << chip;
  }
  EXPECT_TRUE(MessagesOfKind(kMessageError).empty());
}

TEST_F(ProtocolCoreTest, ReleaseOnAnOpenLinkSendsFiveReports20MsApart) {
  Start(BridgeScenario("i2c"));
  CIIapParam param = BridgeParams(2, "");
  Prepare(param);
  const std::size_t configured = Written().size();
  const Millis start = Now();
  library_->UnConfigureTarvoBridge();
  EXPECT_EQ(Now() - start, Millis(100));
  EXPECT_EQ(TimedFrom(configured, 5),
            (std::vector<TimedReport>{{0, {POWER, 0, 0, 0, 0x22}},
                                      {20, {POWER, 0, 0, 0, 0}},
                                      {40, {INTERFACE_SELECT, 0, 0, 0, 0}},
                                      {60, {SIGNALS, 0, 0, 4, 0}},
                                      {80, {POWER, 0, 0, 0, 0}}}));
  EXPECT_TRUE(library_->IsConnect());
}

// Master and slave 1 with NEW_IAP and the boot-code update, one page, answers 1 ms after
// each request: 2 ms and 10 ms in the reset pulse, 20 ms before each enter word, 10 ms
// after each second select, 500 ms after each chip pass, 3000 ms before the boot-code read.
TEST_F(ProtocolCoreTest, PausesOfARunOnOneTimedTranscript) {
  Start(BridgeScenario("i2c", "", "", "", "enter = eiap\n"));
  CIIapParam param = BridgeParams(2, MakeFirmwareFile(1));
  param.slave2Addr = 0;
  param.newIap = true;
  param.updateBootCode = true;
  Prepare(param);
  ASSERT_EQ(library_->Execute(), kResultOk);

  const Bytes page = firmware_;
  const auto chunk = [&page](std::size_t offset, std::size_t count) {
    Bytes report = {PAGE_DATA, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(count)};
    report.insert(report.end(), page.begin() + static_cast<long>(offset),
                  page.begin() + static_cast<long>(offset + count));
    while (report.back() == 0) {
      report.pop_back();
    }
    return report;
  };
  std::vector<TimedReport> expected = {
      // reset pulse, bridge start
      {0, {MODE_HOLD, 1}},
      {0, {SIGNALS}},
      {2, {SIGNALS, 0, 0, 0, 8}},
      {12, {MODE_HOLD}},
      {12, {IAP_ENABLE, 1}},
      // slave 1, then the master into IAP mode; each answers its word after 1 ms
      {12, {SELECT_TARGET, 0x84, 0x22}},
      {32, Word(CHIP_IO, kEnterIapWord)},
      {33, {SELECT_TARGET, 0x84, 0x20}},
      {53, Word(CHIP_IO, kEnterIapWord)},
  };
  // One chip pass starting at `at`; returns when the last answer came.
  const auto pass = [&](long long at, std::uint8_t address, bool handshake) {
    expected.push_back({at, {SELECT_TARGET, 0x84, address}});
    if (handshake) {
      expected.push_back({at, {CHIP_IO, 1, static_cast<std::uint8_t>(address >> 1)}});
      ++at;
    }
    expected.push_back({at, {SELECT_TARGET, 0x84, address}});
    at += 10;
    for (const auto& [offset, count] :
         {std::pair<std::size_t, std::size_t>{0, 61}, {61, 61}, {122, 10}}) {
      expected.push_back({at, chunk(offset, count)});
    }
    expected.push_back({at, {WRITE_PAGE}});
    expected.push_back({at + 1, {CHIP_IO, 0, 2}});
    return at + 2;
  };
  long long at = pass(54, 0x20, true);  // the master's first-page pass
  at = pass(at + 500, 0x22, true);
  at = pass(at + 500, 0x20, false);
  at += 500;
  for (const TimedReport& tail : std::vector<TimedReport>{
           {at, {MODE_HOLD, 1}},
           {at, {SIGNALS}},
           {at + 2, {SIGNALS, 0, 0, 0, 8}},
           {at + 12, {MODE_HOLD}},
           {at + 12, {SELECT_TARGET, 0x84, 0x22}},
           {at + 12, Word(CHIP_IO, kMainWord)},
           {at + 12, {SELECT_TARGET, 0x84, 0x20}},
           {at + 12, Word(CHIP_IO, kMainWord)},
           {at + 12, {MODE_HOLD, 1}},
           {at + 3012, {CHIP_IO, 0, 4}},
           {at + 3013, {MODE_HOLD}},
       }) {
    expected.push_back(tail);
  }
  EXPECT_EQ(TimedFrom(kConfigurationReports), expected);
  EXPECT_EQ(MessagesOfKind(kMessageInfo).back(),
            "SUCCESS: Finish replacing on-chip Boot code with embedded");
}

TEST_F(ProtocolCoreTest, RunIapRefusedThreeTimesLeavesIapMode) {
  Start(BridgeScenario("i2c", "",
                       "[fault1]\nkind = replace\ncommand = run_iap\nchip = slave1\ncount = 3\n"
                       "answer = e0\n"));
  CIIapParam param = BridgeParams(2, MakeFirmwareFile(2));
  Prepare(param);
  EXPECT_EQ(library_->Execute(), kResultRunIapRefused);
  EXPECT_EQ(MessagesOfLastChip(),
            (std::vector<Message>{{"Run IAP ACK=E0", kMessageInfo},
                                  {"~~~~> Retry Run IAP (1)", kMessageInfo},
                                  {"Run IAP ACK=E0", kMessageInfo},
                                  {"~~~~> Retry Run IAP (2)", kMessageInfo},
                                  {"Run IAP ACK=E0", kMessageInfo},
                                  {"RETRY_RUN_IAP_COMMAND ERROR", kMessageError},
                                  {"Leave IAP", kMessageInfo},
                                  {"Slave 1 Record Fail", kMessageError}}));
  const auto sent = Written();
  ASSERT_GE(sent.size(), 5u);
  std::vector<Bytes> last;
  for (auto it = sent.end() - 5; it != sent.end(); ++it) {
    last.push_back(Bytes(it->begin() + 1, it->begin() + 4));
  }
  EXPECT_EQ(last, (std::vector<Bytes>{{SELECT_TARGET, 0x84, 0x22},
                                      {CHIP_IO, 1, 0x11},
                                      {CHIP_IO, 1, 0x11},
                                      {CHIP_IO, 1, 0x11},
                                      {IAP_ENABLE, 0, 0}}));
}

TEST_F(ProtocolCoreTest, RunIapUnansweredThreeTimesGivesUpAfterThreeSeconds) {
  Start(BridgeScenario("i2c", "",
                       "[fault1]\nkind = drop\ncommand = run_iap\nchip = slave2\ncount = 3\n"));
  CIIapParam param = BridgeParams(2, MakeFirmwareFile(2));
  Prepare(param);
  EXPECT_EQ(library_->Execute(), kResultRunIapTimeout);
  std::vector<Message> expected;
  for (int attempt = 0; attempt < 3; ++attempt) {
    expected.push_back({"ERR_RUN_IAP_TIMEOUT", kMessageError});
    expected.push_back({"Run IAP Error!! ACK Timeout!", kMessageError});
  }
  expected.push_back({"Slave 2 Record Fail", kMessageError});
  EXPECT_EQ(MessagesOfLastChip(), expected);
  // The three attempts wait 1000 ms each; no IAP_ENABLE follows them.
  const std::vector<TimedReport> tail = TimedFrom(Written().size() - 4, 3);
  EXPECT_EQ(tail, (std::vector<TimedReport>{{0, {SELECT_TARGET, 0x84, 0x24}},
                                            {0, {CHIP_IO, 1, 0x12}},
                                            {1000, {CHIP_IO, 1, 0x12}},
                                            {2000, {CHIP_IO, 1, 0x12}}}));
}

TEST_F(ProtocolCoreTest, RekModeTwoRecalibratesThroughExecute) {
  Start(BridgeScenario("i2c"));
  CIIapParam param = BridgeParams(2, "");
  param.rekMode = 2;
  Prepare(param);
  const std::size_t configured = Written().size();
  EXPECT_EQ(library_->Execute(), kResultOk);
  EXPECT_FALSE(library_->IsConnect());
  EXPECT_EQ(TimedFrom(configured, 6),
            (std::vector<TimedReport>{{0, Word(CHIP_IO, UNLOCK_KEY)},
                                      {100, Word(CHIP_IO, kRecalibrateWord)}}));
  EXPECT_TRUE(MessagesOfKind(kMessageError).empty());
}

}  // namespace
}  // namespace flashlink::testing
