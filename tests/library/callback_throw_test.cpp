// A program's message callback that throws: the library's call that sent the message ends
// there with kResultCallbackThrew and an error message that says so (it used to be taken for
// memory that ran out, -11), whatever was thrown, a std::bad_alloc too, and a callback that
// throws again gets no further message. Nothing is left broken: the next phase, with a
// callback that does not throw, programs every chip.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "engines/bridge_commands.h"
#include "flashlink_fixture.h"

namespace flashlink::testing {
namespace {

enum class Thrown { kRuntimeError, kBadAlloc, kInt };

// The message at which the callback throws: of this kind (-1 any) and starting with this
// text ("" any).
struct Trigger {
  int kind = -1;
  std::string text;
};

bool g_armed = false;
Trigger g_trigger;
Thrown g_thrown = Thrown::kRuntimeError;

// Records every message, then throws at the trigger's.
void ThrowAtTrigger(char* text, int kind) {
  RecordMessage(text, kind);
  if (!g_armed || (g_trigger.kind >= 0 && kind != g_trigger.kind) ||
      !std::string(text).starts_with(g_trigger.text)) {
    return;
  }
  switch (g_thrown) {
    case Thrown::kRuntimeError:
      throw std::runtime_error("the program's own fault");
    case Thrown::kBadAlloc:
      throw std::bad_alloc();
    case Thrown::kInt:
      throw 42;
  }
}

struct ThrowCase {
  const char* name;
  bool inConnect;  // else in Execute, once the bridge is configured
  Trigger trigger;
  Thrown thrown;
  // The call's message: "The program's message callback threw in {where}: {what}; ...".
  const char* where;
  const char* what;
};

void PrintTo(const ThrowCase& c, std::ostream* out) {
  *out << c.name;
}

class CallbackThrowTest : public FlashlinkFixture, public ::testing::WithParamInterface<ThrowCase> {
 protected:
  void SetUp() override {
    FlashlinkFixture::SetUp();
    g_armed = false;
    SetCallBackReceiveMsg(ThrowAtTrigger);
  }
};

TEST_P(CallbackThrowTest, EndsTheCallWithItsOwnCode) {
  const ThrowCase& c = GetParam();
  g_trigger = c.trigger;
  g_thrown = c.thrown;
  Start(BridgeScenario("i2c"));
  // Every Connect says that the device is a simulated one.
  SetSimulatedScenario({"/station/bridge_i2c.ini", ""});
  CIIapParam param = BridgeParams(2, MakeFirmwareFile(3));
  library_->SetParams(&param);
  ResultCode result = 0;
  if (c.inConnect) {
    g_armed = true;
    result = library_->Connect();
  } else {
    ASSERT_EQ(library_->Connect(), kResultOk);
    library_->ConfigureTarvoBridge();
    RecordedMessages().clear();
    g_armed = true;
    result = library_->Execute();
  }
  g_armed = false;

  EXPECT_EQ(result, kResultCallbackThrew);
  FlashlinkFailure failure{};
  failure.size = sizeof failure;
  ASSERT_EQ(FlashlinkLastFailure(&failure), 1);
  EXPECT_EQ(failure.result, kResultCallbackThrew);
  const std::string said = std::string("The program's message callback threw in ") + c.where +
                           ": " + c.what + "; the call ended there";
  // The call's message is its last, right after the one that the callback threw at.
  const std::vector<Message>& messages = RecordedMessages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.back(), (Message{said, kMessageError}));
  const Message& thrownAt = messages[messages.size() - 2];
  EXPECT_TRUE(c.trigger.kind < 0 || thrownAt.kind == c.trigger.kind) << thrownAt;
  EXPECT_TRUE(thrownAt.text.starts_with(c.trigger.text)) << thrownAt;
  // It ended at the message: no page went out, no chip holds one, and the link is closed.
  for (const auto& report : Written()) {
    EXPECT_NE(report[1], PAGE_DATA);
  }
  for (const char* chip : {"master", "slave1", "slave2"}) {
    EXPECT_TRUE(FlashOf(chip).empty()) << chip;
  }
  EXPECT_FALSE(library_->IsConnect());

  SetCallBackReceiveMsg(RecordMessage);
  EXPECT_EQ(RunPhase(param), kResultOk);
  for (const char* chip : {"master", "slave1", "slave2"}) {
    EXPECT_EQ(FlashOf(chip), firmware_) << chip;
  }
}

const Trigger kFirstChip{kMessageChipStart, ""};
const Trigger kSimulatedDevice{kMessageInfo, "Simulated device from scenario"};
const Trigger kAnyMessage{};

INSTANTIATE_TEST_SUITE_P(
    Table, CallbackThrowTest,
    ::testing::Values(ThrowCase{"AtTheFirstChip", false, kFirstChip, Thrown::kRuntimeError,
                                "Do_IAP", "the program's own fault"},
                      // The callback's own allocation that failed is the callback's failure, not
                      // the library's memory.
                      ThrowCase{"BadAllocOfTheCallback", false, kFirstChip, Thrown::kBadAlloc,
                                "Do_IAP", "std::bad_alloc"},
                      ThrowCase{"NotAnException", false, kFirstChip, Thrown::kInt, "Do_IAP",
                                "something that is not a std::exception"},
                      ThrowCase{"InConnect", true, kSimulatedDevice, Thrown::kRuntimeError,
                                "Connect", "the program's own fault"},
                      // The run ends at its first message, the file's; the message that says so
                      // makes the callback throw again, and it gets no third.
                      ThrowCase{"AtEveryMessage", false, kAnyMessage, Thrown::kRuntimeError,
                                "Do_IAP", "the program's own fault"}),
    [](const ::testing::TestParamInfo<ThrowCase>& tested) {
      return std::string(tested.param.name);
    });

}  // namespace
}  // namespace flashlink::testing
