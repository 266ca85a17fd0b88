// The receive bound against a receive thread that queues one tiny item after
// another: every item weighs what it holds beside its bytes, so the thread
// waits long before the items' bytes alone reach the bound, reads on once
// the items are worked down to half of it, and leaves at a close.
#include "client/ReceiveBound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/common/WaitUntil.h"

namespace {

using testwait::WaitUntil;
using testwait::WaitUntilSettled;

constexpr int64_t kLimit = 64 << 10;
constexpr int64_t kTinyItem = 1;
// Items of one byte the bound lets in before the receive thread waits:
// their bytes are a hundredth of the bound.
constexpr int64_t kMostTinyItems = kLimit / (kTinyItem + ReceiveBound::kItemCost) + 1;

TEST(ReceiveBound, WeighsEachItemSoThatTinyItemsCannotPileUp) {
  ReceiveBound bound(kLimit, "connection 0");
  std::atomic<int64_t> charged{0};
  // A server that sends as many one-byte items as the bound has bytes.
  std::thread receiver([&] {
    for (int64_t i = 0; i < kLimit && bound.Charge(kTinyItem); ++i) ++charged;
  });
  ASSERT_TRUE(WaitUntil([&] { return charged.load() > 0; }, 10000));
  ASSERT_TRUE(WaitUntilSettled([&] { return charged.load(); }));
  EXPECT_LE(charged.load(), kMostTinyItems);
  EXPECT_GT(charged.load(), kMostTinyItems / 2);
  EXPECT_EQ(bound.Held(), charged.load() * kTinyItem) << "Held counts the bytes alone";

  // The data thread works the items down to half the bound: reading resumes.
  const int64_t waitedAt = charged.load();
  for (int64_t i = 0; i < waitedAt; ++i) bound.Release(kTinyItem);
  EXPECT_TRUE(WaitUntil([&] { return charged.load() > waitedAt; }, 10000));

  bound.Close();  // ends the next wait at once
  receiver.join();
  EXPECT_LE(bound.Held(), kMostTinyItems * kTinyItem);
}

}  // namespace
