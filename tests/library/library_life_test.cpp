// The one engine of the process belongs to the object whose SetParams made it, and the link
// to the object whose Connect opened it: destroying any other object leaves both alone,
// also while a run uses them on another thread. Only the engine's owner runs it: another
// object's run used to program the latest SetParams' image (or return -50 once its maker
// was gone), and now runs nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "flashlink_fixture.h"

namespace flashlink::testing {
namespace {

std::atomic<bool> g_runPaused{false};
std::atomic<bool> g_mayGoOn{false};

// Records every message; at the first progress step the run waits until the test lets it
// go on, so that whatever the test does meanwhile happens in the middle of the run.
void PauseAtFirstPage(char* text, int kind) {
  RecordMessage(text, kind);
  if (kind == kMessageProgress && !g_runPaused.exchange(true)) {
    while (!g_mayGoOn.load()) {
      std::this_thread::yield();
    }
  }
}

class LibraryLifeTest : public FlashlinkFixture {
 protected:
  void SetUp() override {
    FlashlinkFixture::SetUp();
    g_runPaused = false;
    g_mayGoOn = false;
  }

  // Connects and configures the bridge for `param` through `library`.
  static void Prepare(CFlashlink& library, CIIapParam& param) {
    library.SetParams(&param);
    ASSERT_EQ(library.Connect(), kResultOk);
    library.ConfigureTarvoBridge();
  }

  void ExpectEveryChipProgrammed() const {
    for (const char* chip : {"master", "slave1", "slave2"}) {
      EXPECT_EQ(FlashOf(chip), firmware_) << chip;
    }
  }
};

TEST_F(LibraryLifeTest, ObjectsDestroyedDuringARunLeaveItsEngineAndLink) {
  Start(BridgeScenario("i2c"));
  // A spare that never ran, and a copy of the running object, which owns nothing either.
  auto spare = std::make_unique<CFlashlink>();
  auto copy = std::make_unique<CFlashlink>();
  SetCallBackReceiveMsg(PauseAtFirstPage);
  CIIapParam param = BridgeParams(2, MakeFirmwareFile(8));
  Prepare(*library_, param);
  *copy = *library_;

  ResultCode result = 0;
  std::thread run([&] { result = library_->Execute(); });
  while (!g_runPaused.load()) {
    std::this_thread::yield();
  }
  spare.reset();
  copy.reset();
  g_mayGoOn = true;
  run.join();

  EXPECT_EQ(result, kResultOk);
  EXPECT_TRUE(MessagesOfKind(kMessageError).empty());
  ExpectEveryChipProgrammed();
}

TEST_F(LibraryLifeTest, SpareDestroyedBeforeExecuteLeavesTheRunItsEngine) {
  Start(BridgeScenario("i2c"));
  CIIapParam param = BridgeParams(2, MakeFirmwareFile(3));
  Prepare(*library_, param);
  { CFlashlink spare; }
  EXPECT_TRUE(library_->IsConnect());  // the spare did not open the link, so it stays open
  EXPECT_EQ(library_->Execute(), kResultOk);
  ExpectEveryChipProgrammed();
}

TEST_F(LibraryLifeTest, EngineGoesWithTheObjectWhoseSetParamsMadeIt) {
  Start(BridgeScenario("i2c"));
  CIIapParam param = BridgeParams(2, MakeFirmwareFile(3));
  library_->SetParams(&param);
  // A later SetParams of another object replaces the engine and owns the new one.
  auto second = std::make_unique<CFlashlink>();
  Prepare(*second, param);
  library_.reset();
  EXPECT_TRUE(second->IsConnect());
  EXPECT_EQ(second->Execute(), kResultOk);
  ExpectEveryChipProgrammed();

  // Its owner gone, the engine is gone: a run without SetParams has nothing to run.
  ASSERT_EQ(second->Connect(), kResultOk);
  second.reset();
  EXPECT_FALSE(LibraryLink().Connected());  // the destroyed object's Connect had opened it
  CFlashlink third;
  EXPECT_EQ(third.Execute(), kResultNoSequence);
}

constexpr char kReplaced[] =
    "Another object's SetParams has replaced the engine of this object's SetParams: nothing was "
    "run; call its SetParams again";

// What came between the running object's SetParams (with its own image) and its run, whose
// link another object configured.
enum class Between {
  kOtherSetParams,         // the other object's SetParams (with another image)
  kOtherSetParamsAndGone,  // that, and the other object destroyed
  kOtherThenOwnAgain,      // that, and the running object's SetParams again
  kNoSetParamsOfItsOwn,    // only the other object's SetParams
};

struct OwnerCase {
  const char* name;
  Between between;
  bool doIap;        // Do_IAP in place of Execute
  bool recalibrate;  // the running object's record asks for the recalibration
  ResultCode expected;
  const char* message;  // its one error message; null for none
};

void PrintTo(const OwnerCase& c, std::ostream* out) {
  *out << c.name;
}

class EngineOwnerTest : public LibraryLifeTest, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(EngineOwnerTest, AnObjectRunsOnlyTheEngineOfItsOwnSetParams) {
  const OwnerCase& c = GetParam();
  Start(BridgeScenario("i2c"));
  CIIapParam own = BridgeParams(2, MakeFirmwareFile(3, 7));
  own.rekMode = c.recalibrate ? 1 : 0;
  const std::vector<std::uint8_t> ownImage = firmware_;
  CIIapParam other = BridgeParams(2, MakeFirmwareFile(2, 9));
  auto second = std::make_unique<CFlashlink>();
  if (c.between != Between::kNoSetParamsOfItsOwn) {
    library_->SetParams(&own);
  }
  second->SetParams(&other);
  ASSERT_EQ(second->Connect(), kResultOk);
  second->ConfigureTarvoBridge();
  if (c.between == Between::kOtherSetParamsAndGone) {
    second.reset();  // the link it opened goes with it
    ASSERT_EQ(library_->Connect(), kResultOk);
    library_->ConfigureTarvoBridge();
  }
  if (c.between == Between::kOtherThenOwnAgain) {
    library_->SetParams(&own);
  }
  const std::size_t configured = Written().size();
  RecordedMessages().clear();

  EXPECT_EQ(c.doIap ? library_->Do_IAP() : library_->Execute(), c.expected);
  EXPECT_EQ(MessagesOfKind(kMessageError),
            c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
  if (c.expected != kResultOk) {
    EXPECT_EQ(Written().size(), configured);  // nothing at all went out
  } else if (c.recalibrate) {
    EXPECT_GT(Written().size(), configured);
  }
  for (const char* chip : {"master", "slave1", "slave2"}) {
    const bool programmed = c.expected == kResultOk && !c.recalibrate;
    EXPECT_EQ(FlashOf(chip), programmed ? ownImage : std::vector<std::uint8_t>{}) << chip;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EngineOwnerTest,
    ::testing::Values(
        OwnerCase{"AfterAnotherObjectsSetParams", Between::kOtherSetParams, false, false,
                  kResultEngineReplaced, kReplaced},
        OwnerCase{"DoIapAfterAnotherObjectsSetParams", Between::kOtherSetParams, true, false,
                  kResultEngineReplaced, kReplaced},
        OwnerCase{"AfterItsReplacerWentToo", Between::kOtherSetParamsAndGone, false, false,
                  kResultEngineReplaced, kReplaced},
        OwnerCase{"AfterItsOwnSetParamsAgain", Between::kOtherThenOwnAgain, false, false, kResultOk,
                  nullptr},
        OwnerCase{"WithoutASetParamsOfItsOwn", Between::kNoSetParamsOfItsOwn, false, false,
                  kResultNoSequence, nullptr},
        // The recalibration runs no engine: another object's SetParams leaves it alone.
        OwnerCase{"RecalibrationAfterAnotherObjectsSetParams", Between::kOtherSetParams, false,
                  true, kResultOk, nullptr}),
    [](const ::testing::TestParamInfo<OwnerCase>& tested) {
      return std::string(tested.param.name);
    });

TEST_F(LibraryLifeTest, SimulatorChosenByTheEnvironmentSaysSoAtEveryConnect) {
  Start(BridgeScenario("i2c"));
  CIIapParam param = BridgeParams(2, "");
  library_->SetParams(&param);
  ASSERT_EQ(library_->Connect(), kResultOk);
  EXPECT_TRUE(RecordedMessages().empty());  // installed by the test, not by the environment

  SetSimulatedScenario({"/station/bridge_i2c.ini", ""});
  library_->disconnect();
  ASSERT_EQ(library_->Connect(), kResultOk);
  EXPECT_EQ(RecordedMessages(),
            (std::vector<Message>{
                {"Simulated device from scenario /station/bridge_i2c.ini", kMessageInfo}}));

  RecordedMessages().clear();
  SetSimulatedScenario({"/station/broken.ini", "[scenario] device: missing (bridge or usb)"});
  library_->disconnect();
  ASSERT_EQ(library_->Connect(), kResultOk);
  EXPECT_EQ(RecordedMessages(),
            (std::vector<Message>{{"Simulated device from scenario /station/broken.ini cannot be "
                                   "loaded: [scenario] device: missing (bridge or usb)",
                                   kMessageError}}));
}

}  // namespace
}  // namespace flashlink::testing
