// Two library objects used at once from two threads (a misuse that must not end the
// process): one thread's calls use the link at a time. A call that finds the link in use by
// a call on another thread is refused at once with kResultDeviceBusy and a message, and
// touches nothing; an object destroyed meanwhile leaves the link to that call, and the link
// its own Connect opened is closed when that call ends, unless that call connected anew.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/annotated_mutex.h"
#include "flashlink_fixture.h"

namespace flashlink::testing {
namespace {

constexpr const char* kRefused = " refused: the device is in use by ";
constexpr const char* kScenarioFile = "/station/bridge_i2c.ini";
// Real time that a call blocked for good would exceed by far.
constexpr std::chrono::seconds kStuck{30};

// Every message with the thread it came on: the callback runs on the thread that called the
// library, so a thread's messages are its own calls' messages. (Not a thread_local: the
// Windows build's thread-exit destructors are not to be trusted with one.)
class MessageLog {
 public:
  void Add(Message message) {
    const MutexLock lock(mutex_);
    entries_.push_back({std::this_thread::get_id(), std::move(message)});
  }

  // The calling thread's messages, which leave the log.
  std::vector<Message> TakeThisThreads() {
    const MutexLock lock(mutex_);
    std::vector<Message> taken;
    std::vector<Entry> kept;
    for (Entry& entry : entries_) {
      if (entry.thread == std::this_thread::get_id()) {
        taken.push_back(std::move(entry.message));
      } else {
        kept.push_back(std::move(entry));
      }
    }
    entries_ = std::move(kept);
    return taken;
  }

  void Clear() {
    const MutexLock lock(mutex_);
    entries_.clear();
  }

 private:
  struct Entry {
    std::thread::id thread;
    Message message;
  };
  Mutex mutex_;
  std::vector<Entry> entries_ FL_GUARDED_BY(mutex_);
};

MessageLog& Log() {
  static MessageLog log;
  return log;
}

// Holds one thread's call at a message that starts with a given text, until the test lets
// it go on, so that the other thread's call happens in the middle of it.
class Gate {
 public:
  // Before the thread to be held starts: it is held at its first message that starts with
  // `prefix`, once it has said that it is the one (Enter).
  void Arm(std::string prefix) {
    const MutexLock lock(mutex_);
    thread_ = std::thread::id();
    prefix_ = std::move(prefix);
    reached_ = false;
    open_ = false;
  }

  // On the thread to be held.
  void Enter() {
    const MutexLock lock(mutex_);
    thread_ = std::this_thread::get_id();
  }

  // From the callback: waits here when this is the armed thread's message.
  void Pass(const std::string& text) {
    MutexLock lock(mutex_);
    if (thread_ != std::this_thread::get_id() || reached_ || !text.starts_with(prefix_)) {
      return;
    }
    reached_ = true;
    signal_.notify_all();
    const auto limit = std::chrono::steady_clock::now() + kStuck;
    while (!open_ && std::chrono::steady_clock::now() < limit) {
      lock.WaitUntil(signal_, limit);
    }
  }

  bool WaitReached() {
    MutexLock lock(mutex_);
    const auto limit = std::chrono::steady_clock::now() + kStuck;
    while (!reached_ && std::chrono::steady_clock::now() < limit) {
      lock.WaitUntil(signal_, limit);
    }
    return reached_;
  }

  void Open() {
    const MutexLock lock(mutex_);
    open_ = true;
    thread_ = std::thread::id();
    signal_.notify_all();
  }

 private:
  Mutex mutex_;
  std::condition_variable signal_;
  std::thread::id thread_ FL_GUARDED_BY(mutex_);
  std::string prefix_ FL_GUARDED_BY(mutex_);
  bool reached_ FL_GUARDED_BY(mutex_) = false;
  bool open_ FL_GUARDED_BY(mutex_) = false;
};

Gate& TheGate() {
  static Gate gate;
  return gate;
}

void RecordOnThread(char* text, int kind) {
  Log().Add({text, kind});
  TheGate().Pass(text);
}

enum class Op { kConnect, kConfigure, kExecute, kDisconnect, kDestroy };

const char* Name(Op op) {
  switch (op) {
    case Op::kConnect:
      return "Connect";
    case Op::kConfigure:
      return "ConfigureTarvoBridge";
    case Op::kExecute:
      return "Execute";
    case Op::kDisconnect:
      return "disconnect";
    case Op::kDestroy:
      return "~CFlashlink";
  }
  return "?";
}

// What a call gave back (kResultOk for a call without a result that was not refused) and
// whether it said that it was refused.
struct Outcome {
  ResultCode result = 0;
  bool refused = false;
  std::vector<Message> messages;
};

// Runs `op` on `object` on the calling thread; a destroyed object is made anew, with `param`,
// for the next round.
Outcome RunOp(Op op, std::unique_ptr<CFlashlink>& object) {
  static_cast<void>(Log().TakeThisThreads());
  Outcome outcome;
  switch (op) {
    case Op::kConnect:
      outcome.result = object->Connect();
      break;
    case Op::kConfigure:
      object->ConfigureTarvoBridge();
      outcome.result = kResultOk;
      break;
    case Op::kExecute:
      outcome.result = object->Execute();
      break;
    case Op::kDisconnect:
      object->disconnect();
      outcome.result = kResultOk;
      break;
    case Op::kDestroy:
      object.reset();
      outcome.result = kResultOk;
      break;
  }
  outcome.messages = Log().TakeThisThreads();
  for (const Message& message : outcome.messages) {
    if (message.text.find(kRefused) != std::string::npos) {
      outcome.refused = true;
    }
  }
  if (outcome.refused && op != Op::kConnect && op != Op::kExecute) {
    outcome.result = kResultDeviceBusy;
  }
  return outcome;
}

// A refused call says so in one error message, naming itself and the call that holds the
// link, and nothing else: it touched nothing.
void ExpectRefusalConsistent(Op op, const Outcome& outcome, const char* holder = nullptr) {
  EXPECT_EQ(outcome.refused, outcome.result == kResultDeviceBusy) << Name(op);
  if (!outcome.refused) {
    return;
  }
  ASSERT_EQ(outcome.messages.size(), 1u) << Name(op);
  EXPECT_EQ(outcome.messages[0].kind, kMessageError);
  const std::string start = std::string(Name(op)) + kRefused;
  EXPECT_TRUE(outcome.messages[0].text.starts_with(start)) << outcome.messages[0];
  if (holder != nullptr) {
    EXPECT_EQ(outcome.messages[0].text, start + holder + " on another thread of this program");
  }
}

// What both objects have done before the two calls.
enum class Before {
  kNothing,       // the link is closed
  kAReady,        // A connected and configured the bridge
  kBOpened,       // B's Connect opened the link
  kBOpenedAReady  // B's Connect opened the link, A configured the bridge on it
};

class ConcurrentObjectsTest : public FlashlinkFixture {
 protected:
  void SetUp() override {
    FlashlinkFixture::SetUp();
    SetCallBackReceiveMsg(RecordOnThread);
    Start(BridgeScenario("i2c"));
    library_.reset();
    // Every Connect says so: a message inside Connect that a call can be held at.
    SetSimulatedScenario({kScenarioFile, ""});
    param_ = BridgeParams(2, MakeFirmwareFile(1));
  }

  void TearDown() override {
    a_.reset();
    b_.reset();
    FlashlinkFixture::TearDown();
  }

  // Both objects there, the engine made by A's SetParams (which replaced B's: B has none to
  // run), the link in the state `setup` asks for.
  void Prepare(Before setup) {
    if (LibraryLink().Connected()) {
      CFlashlink closer;
      closer.disconnect();
    }
    for (std::unique_ptr<CFlashlink>* object : {&b_, &a_}) {
      if (!*object) {
        *object = std::make_unique<CFlashlink>();
      }
      (*object)->SetParams(&param_);
    }
    switch (setup) {
      case Before::kNothing:
        break;
      case Before::kAReady:
        ASSERT_EQ(a_->Connect(), kResultOk);
        a_->ConfigureTarvoBridge();
        break;
      case Before::kBOpened:
        ASSERT_EQ(b_->Connect(), kResultOk);
        break;
      case Before::kBOpenedAReady:
        ASSERT_EQ(b_->Connect(), kResultOk);
        a_->ConfigureTarvoBridge();
        break;
    }
    ASSERT_EQ(LibraryLink().Connected(), setup != Before::kNothing);
    Log().Clear();
  }

  // A whole phase by a new object, in the update program's order: whatever the two calls
  // did, the library is fit for the next unit.
  void ExpectNextPhaseProgramsEveryChip() {
    a_.reset();
    b_.reset();
    // Another image than the rounds programmed, so that every chip shows this phase's work.
    CIIapParam param = BridgeParams(2, MakeFirmwareFile(2, 9));
    library_ = std::make_unique<CFlashlink>();
    EXPECT_EQ(RunPhase(param), kResultOk);
    for (const char* chip : {"master", "slave1", "slave2"}) {
      EXPECT_EQ(FlashOf(chip), firmware_) << chip;
    }
    library_.reset();
  }

  CIIapParam param_;
  std::unique_ptr<CFlashlink> a_;
  std::unique_ptr<CFlashlink> b_;
};

// B's call made while A's call is held in its middle.
struct HeldCase {
  const char* name;
  Before setup;
  Op a;
  const char* heldAt;  // A's message at which it is held
  Op b;
  bool bRefused;
  ResultCode aResult;
  bool connectedAfter;
};

void PrintTo(const HeldCase& c, std::ostream* out) {
  *out << c.name;
}

class HeldCallTest : public ConcurrentObjectsTest,
                     public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldCallTest, OtherObjectIsRefusedAtOnceOrLeavesTheLinkToTheCall) {
  const HeldCase& c = GetParam();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Prepare(c.setup);
    if (HasFatalFailure()) {
      return;
    }
    std::promise<Outcome> aDone;
    std::future<Outcome> aOutcome = aDone.get_future();
    TheGate().Arm(c.heldAt);
    std::thread aThread([&] {
      TheGate().Enter();
      aDone.set_value(RunOp(c.a, a_));
    });
    if (!TheGate().WaitReached()) {
      TheGate().Open();
      aThread.join();
      FAIL() << "A's " << Name(c.a) << " never said \"" << c.heldAt << "\"";
    }

    // B on a thread of its own: a call that waited for A's would never end while A is held.
    std::promise<Outcome> bDone;
    std::future<Outcome> bOutcome = bDone.get_future();
    std::thread bThread([&] { bDone.set_value(RunOp(c.b, b_)); });
    const bool bReturned = bOutcome.wait_for(kStuck) == std::future_status::ready;
    TheGate().Open();
    bThread.join();
    aThread.join();
    ASSERT_TRUE(bReturned) << Name(c.b) << " waited for " << Name(c.a);

    const Outcome a = aOutcome.get();
    const Outcome b = bOutcome.get();
    EXPECT_EQ(b.refused, c.bRefused);
    ExpectRefusalConsistent(c.b, b, Name(c.a));
    EXPECT_EQ(a.result, c.aResult);
    EXPECT_FALSE(a.refused);
    for (const Message& message : a.messages) {
      EXPECT_NE(message.kind, kMessageError) << message;
    }
    EXPECT_EQ(LibraryLink().Connected(), c.connectedAfter);
  }
  ExpectNextPhaseProgramsEveryChip();
}

INSTANTIATE_TEST_SUITE_P(
    Interleavings, HeldCallTest,
    ::testing::Values(
        HeldCase{"ConnectDuringConnect", Before::kNothing, Op::kConnect,
                 "Simulated device from scenario", Op::kConnect, true, kResultOk, true},
        HeldCase{"ExecuteDuringConnect", Before::kNothing, Op::kConnect,
                 "Simulated device from scenario", Op::kExecute, true, kResultOk, true},
        HeldCase{"DisconnectDuringConnect", Before::kAReady, Op::kConnect,
                 "Simulated device from scenario", Op::kDisconnect, true, kResultOk, true},
        // The destroyed object had opened the link; the Connect under way opens it anew and
        // so makes it its own: it stays.
        HeldCase{"OpenerDestroyedDuringConnect", Before::kBOpened, Op::kConnect,
                 "Simulated device from scenario", Op::kDestroy, false, kResultOk, true},
        // The configuration runs on the destroyed object's link, which goes once it ends.
        HeldCase{"OpenerDestroyedDuringConfigure", Before::kBOpened, Op::kConfigure,
                 "Waiting Hello...", Op::kDestroy, false, kResultOk, false},
        HeldCase{"ConnectDuringExecute", Before::kAReady, Op::kExecute, "1/1", Op::kConnect, true,
                 kResultOk, false},
        HeldCase{"ExecuteDuringExecute", Before::kAReady, Op::kExecute, "1/1", Op::kExecute, true,
                 kResultOk, false},
        HeldCase{"DisconnectDuringExecute", Before::kAReady, Op::kExecute, "1/1", Op::kDisconnect,
                 true, kResultOk, false},
        HeldCase{"ConfigureDuringExecute", Before::kAReady, Op::kExecute, "1/1", Op::kConfigure,
                 true, kResultOk, false},
        HeldCase{"SpareDestroyedDuringExecute", Before::kAReady, Op::kExecute, "1/1", Op::kDestroy,
                 false, kResultOk, false},
        HeldCase{"OpenerDestroyedDuringExecute", Before::kBOpenedAReady, Op::kExecute, "1/1",
                 Op::kDestroy, false, kResultOk, false},
        HeldCase{"ConnectDuringConfigure", Before::kAReady, Op::kConfigure, "Waiting Hello...",
                 Op::kConnect, true, kResultOk, true}),
    [](const ::testing::TestParamInfo<HeldCase>& tested) {
      return std::string(tested.param.name);
    });

// Both calls started at once, many times: whichever comes first, nothing crashes or hangs,
// each call ends as it would alone or is refused, and the link ends in a state that the
// outcomes explain.
struct RaceCase {
  const char* name;
  Before setup;
  Op a;
  Op b;
  // Holds for every round's outcomes and the link's state afterwards.
  std::function<void(const Outcome& a, const Outcome& b, bool connected)> expect;
};

void PrintTo(const RaceCase& c, std::ostream* out) {
  *out << c.name;
}

class RaceTest : public ConcurrentObjectsTest, public ::testing::WithParamInterface<RaceCase> {};

constexpr int kRaceRounds = 20;

TEST_P(RaceTest, EveryInterleavingEndsCleanly) {
  const RaceCase& c = GetParam();
  for (int round = 0; round < kRaceRounds; ++round) {
    SCOPED_TRACE(round);
    Prepare(c.setup);
    if (HasFatalFailure()) {
      return;
    }
    std::atomic<int> ready{0};
    Outcome a;
    Outcome b;
    const auto together = [&ready] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
        std::this_thread::yield();
      }
    };
    std::thread aThread([&] {
      together();
      a = RunOp(c.a, a_);
    });
    std::thread bThread([&] {
      together();
      b = RunOp(c.b, b_);
    });
    aThread.join();
    bThread.join();
    ExpectRefusalConsistent(c.a, a);
    ExpectRefusalConsistent(c.b, b);
    c.expect(a, b, LibraryLink().Connected());
    if (HasFailure()) {
      return;
    }
  }
  ExpectNextPhaseProgramsEveryChip();
}

bool OkOrBusy(ResultCode result) {
  return result == kResultOk || result == kResultDeviceBusy;
}

// An Execute that finds the link closed fails at its first write, the chip selection.
constexpr ResultCode kOnClosedLink = kResultSelectWrite;

bool OkBusyOrClosed(ResultCode result) {
  return OkOrBusy(result) || result == kOnClosedLink;
}

INSTANTIATE_TEST_SUITE_P(
    Interleavings, RaceTest,
    ::testing::Values(
        RaceCase{"ConnectAndConnect", Before::kNothing, Op::kConnect, Op::kConnect,
                 [](const Outcome& a, const Outcome& b, bool connected) {
                   EXPECT_TRUE(OkOrBusy(a.result)) << a.result;
                   EXPECT_TRUE(OkOrBusy(b.result)) << b.result;
                   EXPECT_TRUE(a.result == kResultOk || b.result == kResultOk);
                   EXPECT_TRUE(connected);
                 }},
        // The link is connected by A. Only A's Execute has an engine to run: B's is refused,
        // or, when it comes first, runs nothing and closes the link, which A's then finds
        // closed.
        RaceCase{"ExecuteAndExecute", Before::kAReady, Op::kExecute, Op::kExecute,
                 [](const Outcome& a, const Outcome& b, bool connected) {
                   EXPECT_TRUE(OkBusyOrClosed(a.result)) << a.result;
                   EXPECT_TRUE(b.result == kResultDeviceBusy || b.result == kResultEngineReplaced)
                       << b.result;
                   if (a.result != kResultOk) {
                     EXPECT_EQ(b.result, kResultEngineReplaced);
                   }
                   EXPECT_FALSE(connected);
                 }},
        RaceCase{"ExecuteAndConnect", Before::kAReady, Op::kExecute, Op::kConnect,
                 [](const Outcome& a, const Outcome& b, bool connected) {
                   EXPECT_TRUE(OkOrBusy(a.result)) << a.result;
                   EXPECT_TRUE(OkOrBusy(b.result)) << b.result;
                   if (b.result == kResultDeviceBusy) {
                     EXPECT_EQ(a.result, kResultOk);
                     EXPECT_FALSE(connected);
                   }
                 }},
        RaceCase{"ExecuteAndDisconnect", Before::kAReady, Op::kExecute, Op::kDisconnect,
                 [](const Outcome& a, const Outcome& b, bool connected) {
                   EXPECT_TRUE(OkBusyOrClosed(a.result)) << a.result;
                   if (b.refused) {
                     EXPECT_EQ(a.result, kResultOk);
                   }
                   EXPECT_FALSE(connected);
                 }},
        RaceCase{"ExecuteAndSpareDestroyed", Before::kAReady, Op::kExecute, Op::kDestroy,
                 [](const Outcome& a, const Outcome&, bool connected) {
                   EXPECT_EQ(a.result, kResultOk);
                   EXPECT_FALSE(connected);
                 }},
        // A runs on the link that B's Connect opened; B's destructor never closes it under
        // the run, and the link is closed in the end either way.
        RaceCase{"ExecuteAndOpenerDestroyed", Before::kBOpenedAReady, Op::kExecute, Op::kDestroy,
                 [](const Outcome& a, const Outcome&, bool connected) {
                   EXPECT_TRUE(OkBusyOrClosed(a.result)) << a.result;
                   EXPECT_FALSE(connected);
                 }},
        RaceCase{"ConnectAndOpenerDestroyed", Before::kBOpened, Op::kConnect, Op::kDestroy,
                 [](const Outcome& a, const Outcome&, bool connected) {
                   EXPECT_TRUE(OkOrBusy(a.result)) << a.result;
                   EXPECT_EQ(connected, a.result == kResultOk);
                 }},
        RaceCase{"ConnectAndDisconnect", Before::kNothing, Op::kConnect, Op::kDisconnect,
                 [](const Outcome& a, const Outcome& b, bool connected) {
                   EXPECT_TRUE(OkOrBusy(a.result)) << a.result;
                   if (a.result == kResultDeviceBusy) {
                     EXPECT_FALSE(connected);
                   }
                   if (b.refused) {
                     EXPECT_TRUE(connected);
                   }
                 }},
        RaceCase{"DisconnectAndDisconnect", Before::kAReady, Op::kDisconnect, Op::kDisconnect,
                 [](const Outcome& a, const Outcome& b, bool connected) {
                   EXPECT_FALSE(a.refused && b.refused);
                   EXPECT_FALSE(connected);
                 }},
        RaceCase{"BothDestroyed", Before::kAReady, Op::kDestroy, Op::kDestroy,
                 [](const Outcome&, const Outcome&, bool connected) {
                   EXPECT_FALSE(connected);  // A's Connect had opened it
                 }}),
    [](const ::testing::TestParamInfo<RaceCase>& tested) {
      return std::string(tested.param.name);
    });

}  // namespace
}  // namespace flashlink::testing
