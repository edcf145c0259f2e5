/*
 * Checks what a table of open objects promises: handles count up from 1 and are not given out
 * twice, lookups succeed for open handles alone, and the recorded failure belongs to the latest
 * open. The typed tests run the same steps on HandleTable and on LockedHandleTable, so both must
 * give equal results on one thread. Two plain tests add iteration over the unlocked table and use
 * of the locked one by several threads at once. The stored objects carry just an int, which tells
 * a test whose object it got back.
 */
#include "link/handle_table.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace flashlink {
namespace {

struct Object {
  int value = 0;
};

std::shared_ptr<Object> Make(int value) {
  return std::make_shared<Object>(Object{value});
}

// What both tables promise; the locked one only adds its lock.
template <typename Table>
class HandleTableTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so the numbering starts again at 1; the tests
  // that expect literal handles rely on this.
  Table table_;
};

using Tables = ::testing::Types<HandleTable<Object>, LockedHandleTable<Object>>;
TYPED_TEST_SUITE(HandleTableTest, Tables);

TYPED_TEST(HandleTableTest, HandlesCountUpFromOneAndAreNeverReused) {
  // The base class depends on the template parameter, so the member has to be named through this.
  auto& table = this->table_;
  EXPECT_EQ(table.Add(Make(10)), 1);
  EXPECT_EQ(table.Add(Make(20)), 2);
  EXPECT_EQ(table.Add(Make(30)), 3);
  EXPECT_EQ(table.Remove(3)->value, 30);  // the newest one gone: its number stays used
  // With 1 and 2 still open, a table that took the highest open handle plus one would give 3 again
  // here.
  EXPECT_EQ(table.Add(Make(40)), 4);
  EXPECT_EQ(table.Remove(1)->value, 10);
  EXPECT_EQ(table.Remove(2)->value, 20);
  EXPECT_EQ(table.Remove(4)->value, 40);
  EXPECT_EQ(table.size(), 0u);
  // An empty table does not restart the count: after four adds and four removals the next handle
  // is 5.
  EXPECT_EQ(table.Add(Make(50)), 5);
  EXPECT_EQ(table.Add(Make(60)), 6);
  EXPECT_EQ(table.Handles(), (std::vector<HidHandle>{5, 6}));
}

TYPED_TEST(HandleTableTest, FindAndRemoveGiveTheObjectOfAnOpenHandle) {
  auto& table = this->table_;
  // Kept as shared pointers so that the comparisons below test for the same object, not for an
  // equal value.
  const auto first = Make(1);
  const auto second = Make(2);
  const HidHandle a = table.Add(first);
  const HidHandle b = table.Add(second);
  EXPECT_EQ(table.Find(a), first);
  EXPECT_EQ(table.Find(b), second);

  EXPECT_EQ(table.Remove(a), first);
  EXPECT_EQ(table.Find(a), nullptr);
  EXPECT_EQ(table.Find(b), second);
  EXPECT_EQ(table.Handles(), std::vector<HidHandle>{b});
}

TYPED_TEST(HandleTableTest, HandlesThatAreNotOpenFindAndRemoveNothing) {
  auto& table = this->table_;
  const HidHandle open = table.Add(Make(1));
  const HidHandle closed = table.Add(Make(2));
  ASSERT_NE(table.Remove(closed), nullptr);
  // Here open is 1 and closed is 2, so the list holds the failure value, zero, a handle already
  // closed, the next number due (3) and one far beyond it.
  for (const HidHandle handle : {kNoHandle, 0, closed, closed + 1, 1000}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(table.Find(handle), nullptr);
    EXPECT_EQ(table.Remove(handle), nullptr);
  }
  // The ten misses above must not have disturbed the one open entry.
  EXPECT_EQ(table.Find(open)->value, 1);
  EXPECT_EQ(table.size(), 1u);
}

TYPED_TEST(HandleTableTest, LastOpenFailureIsTheLatestOpensOwn) {
  auto& table = this->table_;
  EXPECT_EQ(table.LastOpenFailure().reason, OpenFailureReason::kNone);

  EXPECT_EQ(table.Fail({OpenFailureReason::kAbsent, {}, std::nullopt}), kNoHandle);
  EXPECT_EQ(table.LastOpenFailure().reason, OpenFailureReason::kAbsent);

  // The second failure replaces the whole record, node and attributes included, not just the
  // reason.
  EXPECT_EQ(table.Fail({OpenFailureReason::kBusy, "/dev/hidraw3", HidAttributes{0x1209, 0x0b}}),
            kNoHandle);
  OpenFailure failure = table.LastOpenFailure();
  EXPECT_EQ(failure.reason, OpenFailureReason::kBusy);
  EXPECT_EQ(failure.node, "/dev/hidraw3");
  ASSERT_TRUE(failure.attributes.has_value());
  EXPECT_EQ(failure.attributes->productId, 0x0b);

  // A failed open takes no handle number; a good one clears the failure.
  const HidHandle handle = table.Add(Make(1));
  EXPECT_EQ(handle, 1);
  failure = table.LastOpenFailure();
  EXPECT_EQ(failure.reason, OpenFailureReason::kNone);
  EXPECT_EQ(failure.node, "");
  EXPECT_FALSE(failure.attributes.has_value());

  // Closing leaves the latest open's outcome alone.
  EXPECT_EQ(table.Fail({OpenFailureReason::kAbsent, {}, std::nullopt}), kNoHandle);
  ASSERT_NE(table.Remove(handle), nullptr);
  EXPECT_EQ(table.LastOpenFailure().reason, OpenFailureReason::kAbsent);
}

TEST(UnlockedHandleTableTest, WalksTheOpenHandlesInTheOrderTheyWereOpened) {
  HandleTable<Object> table;
  for (int value = 1; value <= 4; ++value) {
    table.Add(Make(value * 10));
  }
  // A gap in the middle: the walk must step from 1 to 3 without stopping or yielding an empty
  // entry.
  ASSERT_NE(table.Remove(2), nullptr);
  std::vector<std::pair<HidHandle, int>> walked;
  for (const auto& [handle, object] : table) {
    walked.emplace_back(handle, object->value);
  }
  EXPECT_EQ(walked, (std::vector<std::pair<HidHandle, int>>{{1, 10}, {3, 30}, {4, 40}}));
}

TEST(LockedHandleTableTest, GivesEachOfManyThreadsItsOwnHandles) {
  // Readers, writers and discovery open and close from their own threads.
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  LockedHandleTable<Object> table;
  // Sized before the threads start, and each thread appends to its own element alone, so this
  // needs no lock.
  std::vector<std::vector<HidHandle>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The loop variable t is captured by value, because it changes while the threads run.
    threads.emplace_back([&table, &taken, t] {
      for (int round = 0; round < kRounds; ++round) {
        const HidHandle handle = table.Add(Make(t));
        taken[static_cast<std::size_t>(t)].push_back(handle);
        const auto found = table.Find(handle);
        if (found == nullptr || found->value != t) {
          ADD_FAILURE() << "handle " << handle << " does not hold its own object";
        }
        // Even rounds close their handle again, 250 of 500 in each thread, which leaves 1000 of
        // the 2000 open at the end.
        if (round % 2 == 0 && table.Remove(handle) == nullptr) {
          ADD_FAILURE() << "handle " << handle << " was removed by another thread";
        }
      }
    });
  }
  // The checks below read what the threads wrote, so all of them must have finished first.
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::set<HidHandle> all;
  for (const auto& handles : taken) {
    all.insert(handles.begin(), handles.end());
  }
  // The set drops duplicates, so 2000 entries mean that no number was given twice; with 1 as the
  // least and 2000 as the greatest, none was skipped either.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kRounds));
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), kThreads * kRounds);
  EXPECT_EQ(table.size(), static_cast<std::size_t>(kThreads * kRounds / 2));
}

}  // namespace
}  // namespace flashlink
