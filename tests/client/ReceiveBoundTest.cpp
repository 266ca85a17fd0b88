// The receive bound against a receive thread that queues one tiny item after
// another: every item weighs what it holds beside its bytes, so the thread
// waits long before the items' bytes alone reach the bound, reads on once
// the items are worked down to half of it, and leaves at a close. And
// against a consumer that stays slow: while the thread waits it is not
// reading, and the pauses are told now and then, not each time.
#include "client/ReceiveBound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/client/LogLines.h"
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

// Whether the receive thread waits for room: only then does the moment it
// has been free to read since move on.
bool Waiting(ReceiveBound& bound) {
  const apr_time_t before = bound.ReadingSince();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return bound.ReadingSince() > before;
}

TEST(ReceiveBound, IsNotReadingWhileItWaitsAndTellsOfPausesAtMostEvery30Seconds) {
  clienttest::LogLines log;
  ReceiveBound bound(kLimit, "connection 0");
  EXPECT_EQ(bound.ReadingSince(), 0) << "never paused";
  ASSERT_TRUE(bound.Charge(kLimit));  // an item alone always goes through
  constexpr int kPauses = 3;
  for (int pause = 0; pause < kPauses; ++pause) {
    SCOPED_TRACE(pause);
    std::thread receiver([&] { EXPECT_TRUE(bound.Charge(kLimit)); });
    ASSERT_TRUE(WaitUntil([&] { return Waiting(bound); }, 10000));
    const apr_time_t released = apr_time_now();
    bound.Release(kLimit);  // the data thread is done with the held item
    receiver.join();
    EXPECT_GE(bound.ReadingSince(), released) << "free to read since the end of the wait";
    EXPECT_FALSE(Waiting(bound));
  }
  const std::vector<clienttest::LogEntry> paused = log.Holding("connection 0: reading paused");
  ASSERT_EQ(paused.size(), 1u) << "a pause told more than once in 30 s";
  EXPECT_EQ(paused[0].severity, google::GLOG_WARNING);
  EXPECT_EQ(log.Holding("connection 0: reading resumed").size(), size_t(kPauses));
  bound.Release(kLimit);
}

}  // namespace
