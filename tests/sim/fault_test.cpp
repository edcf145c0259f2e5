/*
 * Checks that each kind of fault in a scenario strikes the command, chip and count it names and
 * nothing else. A row adds its fault to a working scenario, runs its steps on one simulation, and
 * turns each step's result into a short text. The texts are compared as one list, so the steps
 * before and after the fault are checked too. A last test covers noise, comparing what the waiter
 * gets with what the transcript records.
 */
#include "sim/faults.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace flashlink::testing {
namespace {

// Chips in their boot loaders that program without Run-IAP, so every step stands alone.
constexpr std::string_view kBase = R"(
[scenario]
device = bridge
latency_ms = 1
[bridge]
bus = i2c
hello_ms = 10
[master]
address = 0x20
boots_to = iap
[slave1]
address = 0x30
boots_to = iap
needs_run_iap = no
)";

enum class Action { kRunIap, kWritePage, kFeedback, kHello };

struct Step {
  Action action;
  // The master by default; a hello step doesn't use it.
  int chip = 0x20;
};

struct FaultCase {
  const char* name;
  // Scenario text appended to kBase. It opens its own section, and an empty string leaves the
  // scenario without a fault.
  const char* fault;
  std::vector<Step> steps;
  // Per step: the answer's A2 in hex, "-" for no answer, "stall" for a write not taken
  // within its bound, "gone" for a write refused at once.
  std::vector<std::string> outcomes;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

class FaultTest : public SimFixture, public ::testing::WithParamInterface<FaultCase> {
 protected:
  // Sends one report and names what became of it. Only this report counts: Do sends the ones
  // before it without looking at their results.
  std::string Outcome(const BridgeReport& report, int timeoutMs) {
    const Millis start = Now();
    if (!Send(report)) {
      // Simulated time passes only as far as the link waits, so a stalled write fails after
      // exactly kWriteBound. A failure after any other time counts as refused.
      return Now() - start == kWriteBound ? "stall" : "gone";
    }
    const std::optional<Answer10> answer = Wait(timeoutMs);
    if (!answer) {
      return "-";
    }
    // Two hex digits and the terminating zero.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", (*answer)[2]);
    return hex;
  }

  std::string Do(const Step& step) {
    const sim::Page page = MakePage(0x0040, 0x33);
    if (step.action == Action::kHello) {
      const ReportShape shape = Shape();
      // The power report must precede the bus set-up here; the hello is awaited after the latter.
      Send(MakeCommand(shape, POWER, std::vector<std::uint8_t>{0, 0, 0, 0xA2}));
      return Outcome(MakeCommand(shape, BUS_SETUP, std::vector<std::uint8_t>{0x28, 0, 0, 0}), 6000);
    }
    // Each step selects its chip anew, so a row can alternate between chips.
    Send(MakeSelectTarget(Shape(), step.chip));
    if (step.action == Action::kRunIap) {
      return Outcome(MakeRunIap(Shape(), step.chip), 1000);
    }
    for (const PageChunk& chunk : PageChunks(kReportSize)) {
      // A chunk lost to a fault shows only later, in the answer to the write: e4 for an incomplete
      // page. The next step stages all chunks again and gets fa.
      Send(MakePageData(Shape(), page, chunk.offset, chunk.count));
    }
    if (step.action == Action::kWritePage) {
      return Outcome(MakeCommand(Shape(), WRITE_PAGE), 1000);
    }
    // Takes the answer to the write off the link first, so that Outcome sees only the feedback.
    Ask(MakeCommand(Shape(), WRITE_PAGE));
    return Outcome(MakeChipRead(Shape(), 2), 1000);
  }
};

TEST_P(FaultTest, HappensExactlyAsConfigured) {
  // Started once per row, so the fault's skip and count run on across the steps.
  Start(std::string(kBase) + GetParam().fault);
  ASSERT_TRUE(TestLink().Connect(kIapProductId));
  std::vector<std::string> outcomes;
  for (const Step& step : GetParam().steps) {
    outcomes.push_back(Do(step));
  }
  EXPECT_EQ(outcomes, GetParam().outcomes);
}

constexpr int kSlave1 = 0x30;

// `skip` lets that many matches pass first and `count` says how many are hit: one if not given,
// without end if 0. With skip = 1 the answers are 20, e0, 20. Programming the same page again
// still matches page = 1, so count = 2 spoils two feedbacks and leaves the third good. For vanish,
// repeated writes of one page each count, and the third write is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultTest,
    ::testing::Values(
        FaultCase{"NoFault",
                  "",
                  {{Action::kRunIap}, {Action::kWritePage}, {Action::kFeedback}},
                  {"20", "fa", "aa"}},
        FaultCase{"DropTheNextTwoRunIaps",
                  "[fault]\nkind = drop\ncommand = run_iap\ncount = 2\n",
                  {{Action::kRunIap}, {Action::kRunIap}, {Action::kRunIap}},
                  {"-", "-", "20"}},
        FaultCase{"ReplaceTheSecondRunIap",
                  "[fault]\nkind = replace\ncommand = run_iap\nanswer = e0\nskip = 1\n",
                  {{Action::kRunIap}, {Action::kRunIap}, {Action::kRunIap}},
                  {"20", "e0", "20"}},
        FaultCase{"DropFeedbackOfOneChipAlways",
                  "[fault]\nkind = drop\ncommand = feedback\nchip = slave1\ncount = 0\n",
                  {{Action::kFeedback},
                   {Action::kFeedback, kSlave1},
                   {Action::kFeedback},
                   {Action::kFeedback, kSlave1}},
                  {"aa", "-", "aa", "-"}},
        FaultCase{"StallOneWritePage",
                  "[fault]\nkind = stall\ncommand = write_page\n",
                  {{Action::kWritePage}, {Action::kWritePage}},
                  {"stall", "fa"}},
        FaultCase{"StalledChunkLeavesThePageIncomplete",
                  "[fault]\nkind = stall\ncommand = page_data\nskip = 1\n",
                  {{Action::kWritePage}, {Action::kWritePage}},
                  {"e4", "fa"}},
        FaultCase{"CorruptPageOneTwice",
                  "[fault]\nkind = corrupt_page\npage = 1\ncount = 2\n",
                  {{Action::kFeedback}, {Action::kFeedback}, {Action::kFeedback}},
                  {"ec", "ec", "aa"}},
        FaultCase{"CorruptPageTwoLeavesPageOne",
                  "[fault]\nkind = corrupt_page\npage = 2\n",
                  {{Action::kFeedback}},
                  {"aa"}},
        FaultCase{"VanishAfterTwoPages",
                  "[fault]\nkind = vanish\npages = 2\n",
                  {{Action::kWritePage}, {Action::kWritePage}, {Action::kWritePage}},
                  {"fa", "fa", "gone"}},
        FaultCase{
            "DropTheHello", "[fault]\nkind = drop\ncommand = hello\n", {{Action::kHello}}, {"-"}},
        FaultCase{"ReplaceTheHello",
                  "[fault]\nkind = replace\ncommand = hello\nanswer = 55 55 80 80\n",
                  {{Action::kHello}},
                  {"55"}}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

// The bridge sends noise before every answer; the link's reader drops all of it.
TEST_F(SimFixture, NoiseNeverReachesTheWaiter) {
  Start(R"(
[scenario]
device = bridge
latency_ms = 5
noise = 3
[master]
address = 0x20
boots_to = iap
)");
  ASSERT_TRUE(TestLink().Connect(kIapProductId));
  ASSERT_TRUE(Send(MakeSelectTarget(Shape(), 0x20)));
  ASSERT_TRUE(Send(MakeRunIap(Shape(), 0x20)));
  const Millis sent = Now();
  const std::optional<Answer10> answer = Wait(1000);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)[2], 0x20);
  // Exactly the configured latency, so the noise reports cost the waiter no time.
  EXPECT_EQ(Now() - sent, Millis(5));
  // Nothing more may be queued: a noise report that had got through would end this wait early.
  EXPECT_FALSE(Wait(1000));

  std::vector<std::string> in;
  for (const std::string& line : sim_->TranscriptLines()) {
    // The transcript is taken on the simulation's side, so it also holds the reports that the link
    // drops.
    if (line.find(" in ") != std::string::npos) {
      in.push_back(line);
    }
  }
  ASSERT_EQ(in.size(), 4u);  // three noise reports, then the answer
  EXPECT_TRUE(in[0].starts_with("5 in 01 "));
  EXPECT_TRUE(in[1].starts_with("5 in cd "));
  // This noise report starts with the same two bytes as the answer below, so those alone don't
  // tell noise from an answer.
  EXPECT_TRUE(in[2].starts_with("5 in 00 00 5b "));
  EXPECT_TRUE(in[3].starts_with("5 in 00 00 20 "));
}

}  // namespace
}  // namespace flashlink::testing
