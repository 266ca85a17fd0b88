// The blocking queue: order, removal by identifier, clearing, the drop-oldest
// put at its boundary, a blocked taker per item, and many producers and takers.
#include "netframe/BlockingQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "netframe/APRInitialize.h"
#include "tests/common/WaitUntil.h"

namespace {

// Queue element for the removal tests: removeWhenIDEqual matches items through IsIdEqual, so items
// whose key equals the given id are the ones dropped, and n records the position each item was put
// at.
struct Item {
  std::string key;
  int n;
  bool IsIdEqual(const std::string& id) const { return key == id; }
};
typedef std::shared_ptr<Item> ItemPtr;

// Items are held through shared_ptr so that ClearReleasesTheItems can watch one with a weak_ptr
// and see when the queue lets go of it.
ItemPtr MakeItem(const std::string& key, int n) { return std::make_shared<Item>(Item{key, n}); }

// Takes only while size() is above zero, so it never blocks on an empty queue; this is sound here
// because only the test thread uses the queue.
std::vector<int> Drain(BlockingQueue<ItemPtr>& q) {
  std::vector<int> out;
  while (q.size() > 0) out.push_back(q.take()->n);
  return out;
}

// The same drain for a queue of plain ints, returning the values in take order.
std::vector<int> Drain(BlockingQueue<int>& q) {
  std::vector<int> out;
  while (q.size() > 0) out.push_back(q.take());
  return out;
}

// put appends at the back and putFront inserts at the front, so put 1, put 2, putFront 0, put 3,
// putFront -1 leaves -1, 0, 1, 2, 3.
TEST(BlockingQueue, FirstInFirstOutAndPutFront) {
  BlockingQueue<int> q;
  EXPECT_EQ(q.size(), 0u);
  q.put(1);
  q.put(2);
  q.putFront(0);
  q.put(3);
  q.putFront(-1);
  EXPECT_EQ(q.size(), 5u);
  EXPECT_EQ(Drain(q), (std::vector<int>{-1, 0, 1, 2, 3}));
}

TEST(BlockingQueue, RemovesEveryItemWithTheId) {
  struct Case {
    std::vector<std::string> keys;
    std::vector<int> left;  // positions of the items kept
  } cases[] = {
      {{"SH", "SZ", "SH", "HK", "SH"}, {1, 3}},  // interleaved, at both ends
      {{"SZ", "SH", "SH", "SZ"}, {0, 3}},        // adjacent
      {{"SZ", "HK"}, {0, 1}},                    // no match
      {{"SH", "SH"}, {}},                        // all
      {{}, {}},
  };
  for (const auto& c : cases) {
    BlockingQueue<ItemPtr> q;
    // n is set to the index i, so the expected left vectors are positions; for SH SZ SH HK SH the
    // items at 1 and 3 survive.
    for (size_t i = 0; i < c.keys.size(); ++i) q.put(MakeItem(c.keys[i], int(i)));
    q.removeWhenIDEqual("SH");
    EXPECT_EQ(Drain(q), c.left);
  }
}

TEST(BlockingQueue, ClearReleasesTheItems) {
  BlockingQueue<ItemPtr> q;
  // Clearing an empty queue must be harmless.
  q.clear();
  EXPECT_EQ(q.size(), 0u);
  ItemPtr item = MakeItem("SH", 1);
  std::weak_ptr<Item> watch = item;
  q.put(item);
  q.put(MakeItem("SZ", 2));
  // Dropping the test's own reference leaves the queue as the item's only owner, so watch expiring
  // after clear proves clear destroyed the queued copy.
  item.reset();
  q.clear();
  EXPECT_EQ(q.size(), 0u);
  EXPECT_TRUE(watch.expired());
  // The queue stays usable after a clear.
  q.put(MakeItem("SZ", 3));
  EXPECT_EQ(q.take()->n, 3);
}

// putDroppingOldest drops the front item only when more than limit items already wait, and returns
// whether it dropped. With 4 waiting and limit 3, item 0 goes and 1, 2, 3, 100 remain; with 1
// waiting and limit 0, item 0 goes and 100 is alone.
TEST(BlockingQueue, DropsTheOldestOnlyWhenMoreThanTheLimitWait) {
  struct Case {
    int waiting;
    size_t limit;
    bool drops;
    size_t after;
  } cases[] = {
      {3, 3, false, 4},  // exactly the limit waiting: nothing dropped
      {4, 3, true, 4},   // one more: the oldest goes
      {0, 0, false, 1},
      {1, 0, true, 1},
  };
  for (const auto& c : cases) {
    BlockingQueue<int> q;
    for (int i = 0; i < c.waiting; ++i) q.put(i);
    // The -1 start value shows that dropped is left untouched when nothing is dropped.
    int dropped = -1;
    EXPECT_EQ(q.putDroppingOldest(100, c.limit, &dropped), c.drops) << c.waiting;
    EXPECT_EQ(q.size(), c.after) << c.waiting;
    if (c.drops) {
      EXPECT_EQ(dropped, 0);
      EXPECT_EQ(q.take(), c.waiting > 1 ? 1 : 100);  // the second-oldest is next
    } else {
      EXPECT_EQ(dropped, -1);
    }
  }
}


TEST(BlockingQueue, OnePutWakesOneOfTwoTakers) {
  BlockingQueue<int> q;
  std::atomic<int> taken(0);
  std::atomic<int> sum(0);
  auto taker = [&] {
    sum += q.take();
    ++taken;
  };
  std::thread a(taker), b(taker);
  // The sleep makes it likely that both takers are blocked in take, though it cannot guarantee it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let both block
  EXPECT_EQ(taken.load(), 0);
  q.put(5);
  EXPECT_TRUE(testwait::WaitUntil([&] { return taken.load() == 1; }, 10000, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(taken.load(), 1) << "the other taker must stay blocked";
  // The second put frees the still-blocked taker so both joins return; a sum of 12 (5 + 7) shows
  // each value was taken exactly once.
  q.put(7);
  a.join();
  b.join();
  EXPECT_EQ(taken.load(), 2);
  EXPECT_EQ(sum.load(), 12);
}

TEST(BlockingQueue, ManyProducersAndTakers) {
  // Producer p puts p * kPerProducer + i, so v / kPerProducer recovers the producer and every
  // value from 0 to 79999 appears once.
  constexpr int kProducers = 4, kTakers = 4, kPerProducer = 20000;
  BlockingQueue<int> q;
  std::vector<std::vector<int>> received(kTakers);
  std::vector<std::thread> threads;
  for (int t = 0; t < kTakers; ++t)
    threads.emplace_back([&, t] {
      // A negative value ends a taker; producer values are never negative.
      for (int v = q.take(); v >= 0; v = q.take()) received[t].push_back(v);
    });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) q.put(p * kPerProducer + i);
    });
  for (auto& t : producers) t.join();
  // Stop items are put only after every producer has joined, so they queue behind every real
  // value, and each taker stops after taking exactly one of them.
  for (int t = 0; t < kTakers; ++t) q.put(-1);  // one stop item per taker
  for (auto& t : threads) t.join();

  std::vector<int> seen(kProducers * kPerProducer, 0);
  for (const auto& values : received) {
    // last is reset for each taker, because order is checked only within one taker's own sequence.
    std::vector<int> last(kProducers, -1);
    for (int v : values) {
      ++seen[v];
      // Each taker sees one producer's items in the order they were put.
      EXPECT_GT(v, last[v / kPerProducer]);
      last[v / kPerProducer] = v;
    }
  }
  // A count of exactly 1 for every value shows none was lost or taken twice.
  for (int count : seen) ASSERT_EQ(count, 1);
  EXPECT_EQ(q.size(), 0u);
}

TEST(AprStart, StartsAprOnce) {
  // APR is already initialised before the test calls APRInitialize; a second call and a new
  // MutexLock must keep the same global pool.
  EXPECT_TRUE(isAPRIni.load());
  apr_pool_t* const pool = aprGlobalPool;
  ASSERT_NE(pool, nullptr);
  APRInitialize();
  MutexLock another;
  EXPECT_EQ(aprGlobalPool, pool);
}

}  // namespace
