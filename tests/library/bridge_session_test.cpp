// The bridge's set-up and release, the hello, recalibration and their timings.
#include <gtest/gtest.h>

#include <algorithm>

#include "flashlink_fixture.h"

namespace flashlink::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Drives one library object against a simulated bridge and judges it by what can be seen from
// outside: the reports written, the messages raised and the time passed on the fixture's clock. A
// test starts a scenario first, then hands over its parameters, connects and configures the
// bridge, in that order. The helpers read the transcript of written reports, in which byte 1 holds
// the command, so expectations name a report by its position or ask whether a command occurs at
// all.
class BridgeSessionTest : public FlashlinkFixture {
 protected:
  // Bytes 1..5 of report `index` of the transcript.
  Bytes Head(std::size_t index) const {
    // A local copy keeps both iterators in one container. An index past the end gives an empty
    // result, which fails a comparison instead of reading out of bounds; a report that exists must
    // hold at least six bytes.
    const auto written = Written();
    if (index >= written.size()) {
      return {};
    }
    return Bytes(written[index].begin() + 1, written[index].begin() + 6);
  }
  bool WasSent(std::uint8_t command) const {
    const auto written = Written();
    return std::any_of(written.begin(), written.end(),
                       [command](const Bytes& report) { return report[1] == command; });
  }
  // The parameters are taken by non-const reference because SetParams may write to them, as it
  // does with pid. A failed ASSERT leaves only this helper: the bridge is then not configured, but
  // the calling test carries on.
  void Configure(CIIapParam& param) {
    library_->SetParams(&param);
    ASSERT_EQ(library_->Connect(), kResultOk);
    library_->ConfigureTarvoBridge();
  }
};

struct PowerCase {
  int vdd;
  int vio;
  int interfaceType;
  Bytes firstPower;
  // In the rows below this is firstPower with one bit added to its last byte, chosen by vio: 0, 1
  // and 4 add 0x01, 0x02 and 0x10, and 9 adds 0x20. For vdd 1 and vio 1, 0x80 becomes 0x82.
  Bytes secondPower;
  std::uint8_t interfaceByte;
  Bytes busSetup;  // the report after POWER 00 00 00 A2 (and I2C_SETUP for type 2)
};

// GoogleTest finds this overload by argument type and uses it to name a failing row in place of a
// raw byte dump.
void PrintTo(const PowerCase& c, std::ostream* out) {
  *out << "vdd " << c.vdd << " vio " << c.vio << " type " << c.interfaceType;
}

class ConfigurationBytesTest : public BridgeSessionTest,
                               public ::testing::WithParamInterface<PowerCase> {};

TEST_P(ConfigurationBytesTest, ReportsFollowTheTables) {
  const PowerCase& c = GetParam();
  Start(BridgeScenario("i2c"));
  CIIapParam param = BridgeParams(c.interfaceType, "");
  param.vddLevel = c.vdd;
  param.vioLevel = c.vio;
  Configure(param);
  EXPECT_EQ(Head(0), c.firstPower);
  EXPECT_EQ(Head(1), c.secondPower);
  EXPECT_EQ(Head(2), (Bytes{INTERFACE_SELECT, 0, 0x80, c.interfaceByte, 0x82}));
  EXPECT_EQ(Head(3), (Bytes{SIGNALS, 0, 0, 4, 8}));
  EXPECT_EQ(Head(4), (Bytes{POWER, 0, 0, 0, 0xA2}));
  // The first five reports have the same positions for every type. I2C_SETUP takes index 5 for
  // type 2 and moves the bus report to 6.
  const std::size_t next = c.interfaceType == 2 ? 6 : 5;
  EXPECT_EQ(WasSent(I2C_SETUP), c.interfaceType == 2);
  EXPECT_EQ(Head(next), c.busSetup);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigurationBytesTest,
    ::testing::Values(
        PowerCase{1,
                  1,
                  2,
                  {POWER, 0, 0, 0, 0x80},
                  {POWER, 0, 0, 0, 0x82},
                  0x81,
                  {BUS_SETUP, 0x28, 0, 0, 0}},
        PowerCase{
            2, 0, 4, {POWER, 0, 2, 0, 0x00}, {POWER, 0, 2, 0, 0x01}, 0xA2, {SIGNALS, 0, 0, 0, 8}},
        PowerCase{-1,
                  9,
                  1,
                  {POWER, 0, 8, 0, 0x00},
                  {POWER, 0, 8, 0, 0x20},
                  0x86,
                  {BUS_SETUP, 0x28, 0, 0, 0}},
        PowerCase{
            0, 4, 6, {POWER, 0, 0, 0, 0x40}, {POWER, 0, 0, 0, 0x50}, 0x83, {SIGNALS, 0, 0, 0, 8}}));

TEST_F(BridgeSessionTest, OrdinaryHelloIsFollowedByRegisterReads) {
  Start(BridgeScenario("i2c"));
  CIIapParam param = BridgeParams(2, "");
  Configure(param);
  const auto info = MessagesOfKind(kMessageInfo);
  EXPECT_EQ(info, (std::vector<std::string>{"Waiting Hello...", "55 55 55 55"}));
  const auto written = Written();
  // With type 2 the bus set-up is report 6, so the reports after the hello are 7 to 11; the exact
  // count shows that nothing follows the last register read.
  ASSERT_EQ(written.size(), 12u);
  EXPECT_EQ(Head(7), (Bytes{POST_HELLO, 0, 0, 0, 0}));
  EXPECT_EQ(Head(11), (Bytes{CHIP_IO, 4, 0x53, 0x10, 0}));
}

TEST_F(BridgeSessionTest, IapHelloSkipsRegisterReadsAndOutlivesSetParams) {
  // The second configuration's hello is an ordinary one, but the flag stays set.
  Start(BridgeScenario("i2c", "enters_iap = true\n",
                       "[fault1]\nkind = replace\ncommand = hello\nskip = 1\n"
                       "answer = 55 55 55 55\n"));
  CIIapParam param = BridgeParams(2, "");
  Configure(param);
  library_->disconnect();
  EXPECT_FALSE(WasSent(POST_HELLO));
  CIIapParam second = BridgeParams(2, "");
  Configure(second);
  EXPECT_FALSE(WasSent(POST_HELLO));
  EXPECT_EQ(MessagesOfKind(kMessageInfo),
            (std::vector<std::string>{"Waiting Hello...", "55 55 80 80", "Waiting Hello...",
                                      "55 55 55 55"}));
}

TEST_F(BridgeSessionTest, HelloTimeoutAfterSixSeconds) {
  Start(BridgeScenario("i2c", "", "[fault1]\nkind = drop\ncommand = hello\n"));
  CIIapParam param = BridgeParams(2, "");
  library_->SetParams(&param);
  ASSERT_EQ(library_->Connect(), kResultOk);
  // Configure is not used here, so that the clock starts after Connect and the exact comparison
  // covers the bridge configuration alone.
  const Millis start = Now();
  library_->ConfigureTarvoBridge();
  // Five pauses of 20 ms between the set-up reports, then the 6000 ms wait.
  EXPECT_EQ(Now() - start, Millis(6100));
  EXPECT_EQ(MessagesOfKind(kMessageError),
            (std::vector<std::string>{"GetACK timeout after [Wait Hello...]!"}));
  EXPECT_FALSE(WasSent(POST_HELLO));
}

TEST_F(BridgeSessionTest, ReleaseAfterExecuteSendsNothingButKeepsItsPauses) {
  Start(BridgeScenario("i2c"));
  CIIapParam param = BridgeParams(2, "");
  param.rekMode = 1;
  Configure(param);
  ASSERT_EQ(library_->Execute(), kResultOk);
  // Counted after Execute, which writes reports of its own; only the release may add to the
  // transcript from here.
  const std::size_t sent = Written().size();
  const Millis start = Now();
  library_->UnConfigureTarvoBridge();
  EXPECT_EQ(Now() - start, Millis(100));
  EXPECT_EQ(Written().size(), sent);
}

TEST_F(BridgeSessionTest, RekTimings) {
  Start(BridgeScenario("i2c", "", "[fault1]\nkind = drop\ncommand = rek\n"));
  CIIapParam param = BridgeParams(2, "");
  param.rekMode = 2;  // any non-zero value recalibrates
  Configure(param);
  Millis start = Now();
  EXPECT_EQ(library_->ReK(), kResultRekTimeout);
  EXPECT_EQ(Now() - start, Millis(2100));
  EXPECT_EQ(MessagesOfKind(kMessageError).back(), "ReK ACK timeout");
  // With the link closed the first write fails at once.
  library_->disconnect();
  // Restarted after the disconnect, so an unchanged clock shows that ReK returned before any
  // pause.
  start = Now();
  EXPECT_EQ(library_->ReK(), kResultRekUnlockWrite);
  EXPECT_EQ(Now(), start);
}

TEST_F(BridgeSessionTest, ConnectThroughTheBridgeDoesNotRetry) {
  Start(BridgeScenario("i2c", "", "", "vendor_id = 0x0001\n"));
  CIIapParam param = BridgeParams(2, "");
  param.pid = 0x1234;
  library_->SetParams(&param);
  // SetParams overwrites the caller's 0x1234, and the failure message below reports the replaced
  // value.
  EXPECT_EQ(param.pid, 0x0b);
  const Millis start = Now();
  EXPECT_EQ(library_->Connect(), kResultNoDevice);
  EXPECT_EQ(Now(), start);
  EXPECT_EQ(MessagesOfKind(kMessageError),
            (std::vector<std::string>{"Connect to device (PID=0xb) failed"}));
}

TEST_F(BridgeSessionTest, LibraryObjectBasics) {
  Start(BridgeScenario("i2c"));
  EXPECT_DOUBLE_EQ(library_->GetFlashlinkVer(), 1.42);
  CIIapParam param = BridgeParams(2, "");
  library_->SetParams(&param);
  ASSERT_EQ(library_->Connect(), kResultOk);
  EXPECT_TRUE(library_->IsConnect());
  // Copied while the link is open; the copy lives until the end of the test, through both
  // disconnects.
  CFlashlink copy;
  copy = *library_;
  EXPECT_DOUBLE_EQ(copy.GetFlashlinkVer(), 1.42);
  library_->disconnect();
  library_->disconnect();  // a second disconnect finds the link closed
  EXPECT_FALSE(library_->IsConnect());
}

}  // namespace
}  // namespace flashlink::testing
