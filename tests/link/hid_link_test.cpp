/*
 * Drives the link through discovery, reading, writing and closing on simulated interfaces. A test
 * adds interfaces in the order discovery will meet them, connects, then delivers reports, ends a
 * device's presence or stalls its writes, and checks the link's answers and which interface
 * received what. Connecting to kIapProductId takes the first interface of that product, while
 * other requests are settled by report IDs, 3 for output and 2 for input. Elapsed times are
 * compared exactly on the fixture's clock, so a wait that ends a millisecond early or late fails
 * its test.
 */
#include "link/hid_link.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

#include "link_fixture.h"

namespace flashlink::testing {
namespace {

using sim::VendorDescriptorWithIds;

constexpr std::uint16_t kTouchPid = 0x1234;

// The first argument is the output report ID and the second the input one; together they are the
// pair that discovery by capability looks for. The two helpers below leave out one direction each.
std::vector<std::uint8_t> Out3In2() {
  return VendorDescriptorWithIds(3, 2);
}
std::vector<std::uint8_t> Out3Only() {
  return VendorDescriptorWithIds(3, std::nullopt);
}
std::vector<std::uint8_t> In2Only() {
  return VendorDescriptorWithIds(std::nullopt, 2);
}

// The report ID is asked of the link at the time of the call, so a report has to be built after
// the Connect it is meant for: byte 0 is 0 for the IAP product and 3 after a match by capability.
std::vector<std::uint8_t> OutputReport(std::uint8_t command) {
  std::vector<std::uint8_t> report(65, 0);
  report[0] = static_cast<std::uint8_t>(TestLink().ReportId());
  report[1] = command;
  return report;
}

class HidLinkTest : public LinkFixture {};

TEST_F(HidLinkTest, IapProductTakesFirstMatchingInterfaceWhateverItsReportIds) {
  AddInterface(kIapProductId, sim::VendorDescriptorWithoutIds(), 0x0001);  // other vendor
  AddInterface(kTouchPid, Out3In2());
  // IDs 7 and 9 are not the 3 and 2 of the other path, yet this interface must win because it
  // comes before the plain one.
  const auto numbered = AddInterface(kIapProductId, VendorDescriptorWithIds(7, 9));
  const auto plain = AddBridge();

  ASSERT_TRUE(TestLink().Connect(kIapProductId));
  // The link writes with ID 0 for this product even though the chosen descriptor declares 7.
  EXPECT_EQ(TestLink().ReportId(), 0);
  EXPECT_EQ(TestLink().ProductId(), kIapProductId);
  EXPECT_EQ(TestLink().OutputReportLength(), 65u);
  EXPECT_EQ(TestLink().InputReportLength(), 65u);
  ASSERT_TRUE(TestLink().Write(OutputReport(0x22)));
  EXPECT_EQ(written_[numbered].size(), 1u);
  EXPECT_TRUE(written_[plain].empty());
  // Discovery stops at the first match, so the later interface is not even opened.
  EXPECT_EQ(platform_->OpenCount(plain), 0);
}

// A wanted product of 0 accepts any product. The productAfter value is compared only in cases that
// connect, so the failing ones leave it at 0.
struct CapabilityCase {
  const char* name;
  std::uint16_t wanted;
  std::vector<std::vector<std::uint8_t>> descriptors;  // one interface each, product 0x2222
  bool connects;
  std::uint16_t productAfter;
};

// googletest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages instead of its raw bytes.
void PrintTo(const CapabilityCase& c, std::ostream* out) {
  *out << c.name;
}

class CapabilityPathTest : public HidLinkTest,
                           public ::testing::WithParamInterface<CapabilityCase> {};

TEST_P(CapabilityPathTest, FindsReport3OutAndReport2In) {
  const CapabilityCase& c = GetParam();
  // Added first in each case, so discovery has to pass over a touch interface of the same product
  // before it reaches those under test.
  AddInterface(0x2222, sim::TouchScreenDescriptor());
  for (const auto& descriptor : c.descriptors) {
    AddInterface(0x2222, descriptor);
  }
  EXPECT_EQ(TestLink().Connect(c.wanted), c.connects);
  if (c.connects) {
    EXPECT_EQ(TestLink().ReportId(), 3);
    EXPECT_EQ(TestLink().ProductId(), c.productAfter);
    EXPECT_EQ(TestLink().InputReportLength(), 65u);
  }
}

// The two directions may come from one interface or from two, in either order. IDs the wrong way
// round (output 2, input 3) or no IDs at all do not count as a match, and neither does another
// product when one is asked for.
INSTANTIATE_TEST_SUITE_P(
    Cases, CapabilityPathTest,
    ::testing::Values(
        CapabilityCase{"AnyProductOneInterface", 0, {Out3In2()}, true, 0x2222},
        CapabilityCase{"AnyProductTwoInterfaces", 0, {Out3Only(), In2Only()}, true, 0x2222},
        CapabilityCase{"InputBeforeOutput", 0, {In2Only(), Out3Only()}, true, 0x2222},
        CapabilityCase{"ExactProduct", 0x2222, {Out3In2()}, true, 0x2222},
        CapabilityCase{"OtherProduct", 0x3333, {Out3In2()}, false, 0},
        CapabilityCase{"WrongReportIds", 0, {VendorDescriptorWithIds(2, 3)}, false, 0},
        CapabilityCase{"NoReportIds", 0, {sim::VendorDescriptorWithoutIds()}, false, 0}),
    [](const ::testing::TestParamInfo<CapabilityCase>& param) {
      // The string becomes part of the test's name, so each case needs a name of its own without
      // spaces or punctuation.
      return std::string(param.param.name);
    });

TEST_F(HidLinkTest, InputOnlyDeviceConnectsWithoutWriteHandle) {
  const auto input = AddInterface(kTouchPid, In2Only());
  // An input direction is enough to connect; the write handle then stays at kNoHandle and each
  // write fails.
  ASSERT_TRUE(TestLink().Connect(0));
  EXPECT_EQ(TestLink().WriteHandle(), kNoHandle);
  EXPECT_EQ(TestLink().ProductId(), 0);  // both directions were never found
  EXPECT_FALSE(TestLink().Write(OutputReport(0x22)));
  EXPECT_TRUE(written_[input].empty());
}

TEST_F(HidLinkTest, FailingQueryPassesTheInterfaceOver) {
  for (const sim::QueryFaults faults :
       {sim::QueryFaults{.attributes = true}, sim::QueryFaults{.caps = true},
        sim::QueryFaults{.valueCaps = true}, sim::QueryFaults{.open = true}}) {
    // The broken interface is added before the good one, so it would be chosen if its failing
    // query were overlooked.
    const auto broken = AddInterface(kTouchPid, Out3In2());
    platform_->SetQueryFaults(broken, faults);
    const auto good = AddInterface(kTouchPid, Out3In2());
    ASSERT_TRUE(TestLink().Connect(kTouchPid));
    ASSERT_TRUE(TestLink().Write(OutputReport(0x24)));
    EXPECT_TRUE(written_[broken].empty());
    EXPECT_EQ(written_[good].size(), 1u);
    TestLink().Close();
    // Presence is a span of time, and ending it at Now() unplugs the interface at once. Without
    // this, the good interface of one round would be found first in the next.
    platform_->SetPresence(broken, Millis(0), Now());
    platform_->SetPresence(good, Millis(0), Now());
  }
}

TEST_F(HidLinkTest, TwentyFirstInterfaceIsNeverExamined) {
  // Uses up the kMaxInterfaces places with interfaces that do not match, so the bridge added next
  // lies just past the limit.
  for (int i = 0; i < kMaxInterfaces; ++i) {
    AddInterface(0x4444, sim::TouchScreenDescriptor());
  }
  const auto twentyFirst = AddBridge();
  EXPECT_FALSE(TestLink().Connect(kIapProductId));
  // Tells an interface that was not looked at from one that was opened and rejected.
  EXPECT_EQ(platform_->OpenCount(twentyFirst), 0);
}

TEST_F(HidLinkTest, EveryDiscoveryStartsWithNothingChosen) {
  const auto outputOnly = AddInterface(kTouchPid, Out3Only());
  EXPECT_FALSE(TestLink().Connect(0));  // a write direction alone does not connect
  platform_->SetPresence(outputOnly, Millis(0), Now());
  AddInterface(kTouchPid, In2Only());
  ASSERT_TRUE(TestLink().Connect(0));
  // A write handle kept from the first, failed attempt would show up here, since the interface it
  // came from is gone.
  EXPECT_EQ(TestLink().WriteHandle(), kNoHandle);
}

TEST_F(HidLinkTest, HandlesThatDiscoveryDoesNotChooseAreClosed) {
  // In order: another vendor, a touch interface without the wanted reports, then one interface for
  // each direction. The first two are to be rejected, the last two kept.
  AddInterface(0x0001, Out3In2(), 0x0001);
  AddInterface(kTouchPid, sim::TouchScreenDescriptor());
  AddInterface(kTouchPid, Out3Only());
  AddInterface(kTouchPid, In2Only());
  const int before = platform_->OpenHandleCount();
  // Repeated so that a handle left open in one cycle also shows in the count of the next.
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_TRUE(TestLink().Connect(0));
    EXPECT_EQ(platform_->OpenHandleCount(), before + 2);  // one read, one write
    TestLink().Close();
    EXPECT_EQ(platform_->OpenHandleCount(), before);
  }
  // A search that finds nothing must also close what it opened on the way.
  EXPECT_FALSE(TestLink().Connect(0x7777));
  EXPECT_EQ(platform_->OpenHandleCount(), before);
}

struct FilterCase {
  std::uint8_t byte0;
  std::uint8_t byte2;
  bool reachesWaiter;
};

void PrintTo(const FilterCase& c, std::ostream* out) {
  *out << "byte0 " << int{c.byte0} << " byte2 " << int{c.byte2};
}

class ReaderFilterTest : public HidLinkTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(ReaderFilterTest, DropsTouchAndNoiseReports) {
  const auto bridge = AddBridge();
  ASSERT_TRUE(TestLink().Connect(kIapProductId));
  platform_->DeliverReport(bridge, InputReport({GetParam().byte0, 0, GetParam().byte2}), Now());
  std::array<std::uint8_t, 10> answer{};
  // Wait returns true when it timed out and false when it delivered a report, hence the negation.
  EXPECT_EQ(TestLink().Wait(1000, answer.data(), 10), !GetParam().reachesWaiter);
}

// For byte 2 the values sit at the edges: 0x5B, 0x60 and 0x63 are dropped, while the neighbours
// 0x5A and 0x64 pass. For byte 0, 0x01 and 0xCD are dropped and 0x02 passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderFilterTest,
    ::testing::Values(FilterCase{0x01, 0x00, false}, FilterCase{0xCD, 0x00, false},
                      FilterCase{0x00, 0x5B, false}, FilterCase{0x00, 0x60, false},
                      FilterCase{0x00, 0x63, false}, FilterCase{0x00, 0x5A, true},
                      FilterCase{0x00, 0x64, true}, FilterCase{0x02, 0xFA, true}));

TEST_F(HidLinkTest, QueuedReportsComeOutOldestFirst) {
  const auto bridge = AddBridge();
  ASSERT_TRUE(TestLink().Connect(kIapProductId));
  platform_->DeliverReport(bridge, InputReport({0, 0, 0xA1}), Now() + Millis(5));
  platform_->DeliverReport(bridge, InputReport({0, 0, 0xA2}), Now() + Millis(9));
  // Both reports, due after 5 and 9 ms, are queued by the time the first Wait is called, so the
  // order seen is the queue's own.
  clock_->Sleep(Millis(10));
  std::array<std::uint8_t, 10> answer{};
  ASSERT_FALSE(TestLink().Wait(1000, answer.data(), 10));
  EXPECT_EQ(answer[2], 0xA1);
  ASSERT_FALSE(TestLink().Wait(1000, answer.data(), 10));
  EXPECT_EQ(answer[2], 0xA2);
}

TEST_F(HidLinkTest, WriteDiscardsWhatWasQueuedBeforeIt) {
  const auto bridge = AddBridge();
  ASSERT_TRUE(TestLink().Connect(kIapProductId));
  platform_->DeliverReport(bridge, InputReport({0, 0, 0x11}), Now());
  // Gives the reader time to move the report into the queue; the size check makes sure there is
  // something for the write to discard.
  clock_->Sleep(Millis(1));
  ASSERT_EQ(TestLink().Queue().Size(), 1u);
  ASSERT_TRUE(TestLink().Write(OutputReport(0x22)));
  platform_->DeliverReport(bridge, InputReport({0, 0, 0x22}), Now() + Millis(3));
  std::array<std::uint8_t, 10> answer{};
  const Millis start = Now();
  ASSERT_FALSE(TestLink().Wait(1000, answer.data(), 10));
  EXPECT_EQ(answer[2], 0x22);
  // The wait lasted until the new report came at 3 ms. With the old one still queued it would have
  // ended at 0 ms with 0x11.
  EXPECT_EQ(Now() - start, Millis(3));
}

TEST_F(HidLinkTest, WaitOnClosedLinkTimesOutExactlyAndLeavesDestination) {
  std::array<std::uint8_t, 10> answer{};
  // A pattern that shows whether a timed-out wait touched the caller's buffer, at its first byte
  // or its last.
  answer.fill(0x77);
  const Millis start = Now();
  EXPECT_TRUE(TestLink().Wait(6000, answer.data(), 10));
  EXPECT_EQ(Now() - start, Millis(6000));
  EXPECT_EQ(answer[0], 0x77);
  EXPECT_EQ(answer[9], 0x77);
}

TEST_F(HidLinkTest, WriteOnClosedLinkFailsAndKeepsQueue) {
  // Push puts a report into the queue directly, so no connection or reader is needed.
  TestLink().Push(InputReport({0, 0, 0x42}));
  EXPECT_FALSE(TestLink().Write(OutputReport(0x22)));
  // Unlike a write that goes out on an open link, one refused on a closed link must not empty the
  // queue.
  EXPECT_EQ(TestLink().Queue().Size(), 1u);
  std::array<std::uint8_t, 10> answer{};
  EXPECT_FALSE(TestLink().Wait(1000, answer.data(), 10));  // queued before the close
  EXPECT_EQ(answer[2], 0x42);
}

TEST_F(HidLinkTest, StalledWriteFailsAfterItsBound) {
  const auto bridge = AddBridge();
  ASSERT_TRUE(TestLink().Connect(kIapProductId));
  platform_->SetWriteStall(bridge, true);
  const Millis start = Now();
  EXPECT_FALSE(TestLink().Write(OutputReport(0x22)));
  // Equality checks both sides: the write neither gives up before kWriteBound nor holds the caller
  // beyond it.
  EXPECT_EQ(Now() - start, kWriteBound);
}

TEST_F(HidLinkTest, CloseStopsReaderAndFreesBufferAfterwards) {
  AddBridge();
  ASSERT_TRUE(TestLink().Connect(kIapProductId));
  // The reader's buffer has the length of one input report, ID byte included.
  EXPECT_EQ(TestLink().InputBufferSize(), 65u);
  const Millis start = Now();
  TestLink().Close();
  // The reader ends as soon as it is woken, so Close takes kAfterReaderEnd alone and none of the
  // kReaderEndWait measured in the next test.
  EXPECT_EQ(Now() - start, kAfterReaderEnd);
  EXPECT_FALSE(TestLink().Connected());
  EXPECT_FALSE(TestLink().ReaderJoinable());
  EXPECT_EQ(TestLink().InputBufferSize(), 0u);
}

TEST_F(HidLinkTest, CloseGivesTheReaderTwoSecondsThenClosesAnyway) {
  const auto bridge = AddBridge();
  ASSERT_TRUE(TestLink().Connect(kIapProductId));
  // Swallows the single wake-up that Close sends, which forces it through the full wait for the
  // reader.
  platform_->LoseWakeUps(bridge, 1);
  const Millis start = Now();
  TestLink().Close();
  // The reader never heard the wake-up; closing its handle ended its read.
  EXPECT_EQ(Now() - start, kReaderEndWait + kAfterReaderEnd);
  EXPECT_FALSE(TestLink().ReaderJoinable());
  EXPECT_EQ(TestLink().InputBufferSize(), 0u);
  // The read and the write handle are both closed, even on this slow path.
  EXPECT_EQ(platform_->OpenHandleCount(), 0);
}

TEST_F(HidLinkTest, DeviceGoneWhileConnected) {
  const auto bridge = AddBridge();
  ASSERT_TRUE(TestLink().Connect(kIapProductId));
  // The device leaves 50 ms into the wait below, so that wait ends without a report.
  platform_->SetPresence(bridge, Millis(0), Now() + Millis(50));
  std::array<std::uint8_t, 10> answer{};
  EXPECT_TRUE(TestLink().Wait(1000, answer.data(), 10));
  EXPECT_FALSE(TestLink().Write(OutputReport(0x22)));
  const Millis start = Now();
  TestLink().Close();
  // The reader has already ended by itself, so closing takes no longer than with a device still
  // present.
  EXPECT_EQ(Now() - start, kAfterReaderEnd);
}

TEST_F(HidLinkTest, GoneDeviceEndsTheReaderAndEveryWaitAtOnce) {
  const auto bridge = AddBridge();
  ASSERT_TRUE(TestLink().Connect(kIapProductId));
  // The report arrives at 10 ms and the device leaves at 50 ms, so the report is already queued
  // when the reader ends.
  platform_->DeliverReport(bridge, InputReport({0, 0, 0x42}), Now() + Millis(10));
  platform_->SetPresence(bridge, Millis(0), Now() + Millis(50));
  const Millis start = Now();
  TestLink().Pause(Millis(1000));  // nothing can come of the rest once the device is gone
  EXPECT_EQ(Now() - start, Millis(50));
  EXPECT_TRUE(TestLink().DeviceGone());
  EXPECT_TRUE(TestLink().ReaderEnded());

  // A report that came before is still there; then every wait ends at once.
  std::array<std::uint8_t, 10> answer{};
  EXPECT_FALSE(TestLink().Wait(1000, answer.data(), 10));
  EXPECT_EQ(answer[2], 0x42);
  EXPECT_TRUE(TestLink().Wait(1000, answer.data(), 10));
  EXPECT_FALSE(TestLink().Write(OutputReport(0x22)));
  EXPECT_EQ(TestLink().LastWriteError(), ENODEV);
  // The two waits and the write since the pause took no time at all: the total is still the 50 ms
  // at which the device left.
  EXPECT_EQ(Now() - start, Millis(50));

  TestLink().Close();
  // Closing keeps the flag, so a caller can still ask afterwards why the link ended. The next
  // Connect clears it, even one that fails.
  EXPECT_TRUE(TestLink().DeviceGone());
  EXPECT_FALSE(TestLink().Connect(kIapProductId));
  EXPECT_FALSE(TestLink().DeviceGone());
}

TEST_F(HidLinkTest, WriteRefusedByAVanishedDeviceWaitsForTheReadersWord) {
  const auto bridge = AddBridge();
  ASSERT_TRUE(TestLink().Connect(kIapProductId));
  // Gone at this very moment: the write fails before the reader has run.
  platform_->SetPresence(bridge, Millis(0), Now());
  const Millis start = Now();
  EXPECT_FALSE(TestLink().Write(OutputReport(0x22)));
  EXPECT_EQ(TestLink().LastWriteError(), ENODEV);
  // Nothing between the write and this check gives the reader time to run, so the write must have
  // let it report the loss before returning, and without moving the clock.
  EXPECT_TRUE(TestLink().DeviceGone());
  EXPECT_EQ(Now(), start);
}

TEST_F(HidLinkTest, BusyInterfacesArePassedOverAndNamedOnce) {
  const auto busy = AddInterface(kTouchPid, Out3In2());
  platform_->SetHeldElsewhere(busy, true);
  const auto otherVendor = AddInterface(kTouchPid, Out3In2(), 0x0001);
  platform_->SetHeldElsewhere(otherVendor, true);
  const auto available = AddInterface(kTouchPid, Out3In2());

  ASSERT_TRUE(TestLink().Connect(kTouchPid));
  // The path belongs to the first interface added. The other vendor's busy interface is left out,
  // because it could not have been chosen anyway.
  EXPECT_EQ(TestLink().BusyNodes(), std::vector<std::string>{"/dev/hidraw0"});
  ASSERT_TRUE(TestLink().Write(OutputReport(0x22)));
  EXPECT_EQ(written_[available].size(), 1u);
  TestLink().Close();

  platform_->SetPresence(available, Millis(0), Now());
  // Any product would do, but the one matching interface left is held elsewhere, so the search
  // fails and still names the node.
  EXPECT_FALSE(TestLink().Connect(0));
  EXPECT_EQ(TestLink().BusyNodes(), std::vector<std::string>{"/dev/hidraw0"});
  EXPECT_FALSE(TestLink().Connect(0x7777));  // not the product looked for
  EXPECT_TRUE(TestLink().BusyNodes().empty());
  platform_->SetHeldElsewhere(busy, false);
  // Once released, the same interface can be taken, and the list holds nothing from earlier
  // searches.
  EXPECT_TRUE(TestLink().Connect(kTouchPid));
  EXPECT_TRUE(TestLink().BusyNodes().empty());
}

TEST_F(HidLinkTest, OneInterfaceWithTheTouchCollectionsFirst) {
  const auto device = AddInterface(kTouchPid, sim::TouchScreenWithVendorDescriptor(3, 2));
  // One device with three top-level collections is listed as three paths; the vendor collection is
  // the last of them.
  EXPECT_EQ(platform_->ListInterfaces(),
            (std::vector<std::string>{"/dev/hidraw0#1", "/dev/hidraw0#2", "/dev/hidraw0#3"}));
  ASSERT_TRUE(TestLink().Connect(0));
  EXPECT_EQ(TestLink().ProductId(), kTouchPid);
  EXPECT_EQ(TestLink().InputReportLength(), 65u);
  ASSERT_TRUE(TestLink().Write(OutputReport(0x22)));
  EXPECT_EQ(written_[device].size(), 1u);
  // A mouse report belongs to the mouse collection; the reader of the vendor's never sees it.
  platform_->DeliverReport(device, InputReport({4, 0, 0x11}), Now());
  platform_->DeliverReport(device, InputReport({2, 0, 0x22}), Now() + Millis(1));
  std::array<std::uint8_t, 10> answer{};
  ASSERT_FALSE(TestLink().Wait(1000, answer.data(), 10));
  // The report with ID 4 was delivered first, so ID 2 in the first answer shows that it was left
  // out, not merely queued behind.
  EXPECT_EQ(answer[0], 2);
  EXPECT_EQ(answer[2], 0x22);
}

TEST_F(HidLinkTest, ReconnectUnderAnotherProductChangesReportId) {
  AddInterface(kTouchPid, Out3In2());
  AddBridge();
  ASSERT_TRUE(TestLink().Connect(kTouchPid));
  EXPECT_EQ(TestLink().ReportId(), 3);
  ASSERT_TRUE(TestLink().Connect(kIapProductId));  // closes the first connection itself
  EXPECT_EQ(TestLink().ReportId(), 0);
  // One read and one write handle. Four would mean that the first connection's pair was still
  // open.
  EXPECT_EQ(platform_->OpenHandleCount(), 2);
}

}  // namespace
}  // namespace flashlink::testing
