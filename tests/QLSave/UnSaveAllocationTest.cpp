// The record-stream decoder driven as the client core drives it (one record
// a call, the item array released after each delivery) allocates nothing on
// the heap per record once its pool holds the arrays of the sizes it
// delivers: transactions, orders, order queues and snapshots of a level-2
// market. This program counts every operator new of the process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "QLSave/QLXUnSave.h"
#include "testpeers/marketdata/RecordStreamBuilder.h"
#include "tests/common/CountingAllocator.h"

namespace {

constexpr int kDate = 20261211;
constexpr int kShares = 200;
constexpr int kRecords = 20000;

// A market's code table, an opening record of each kind for every share,
// then a stream of the records that make a trading day.
struct Market {
  std::vector<char> codeTable, opening, stream;
};

Market MakeMarket() {
  streamtest::StreamBuilder b(1, 10, 0);
  std::mt19937 rng(11);
  streamtest::AddShares(b, kShares);
  Market m;
  m.codeTable = b.CodeTableBlock(kDate);
  for (int i = 0; i < kShares; ++i) {
    QLMarketData_Packet& now = b.At(i).now;
    streamtest::OpenBook(now, kDate, 34200, 50000 + 100 * i);
    b.Snapshot(i);
    b.Transactions(i, streamtest::SomeTransactions(rng, b.At(i).lastStep, now.nMatch, 1));
    b.Orders(i, streamtest::SomeOrders(rng, b.At(i).lastOrder, now.nMatch, 1));
  }
  m.opening = b.Bytes();
  b.MutableBytes().clear();
  for (int n = 0; n < kRecords; ++n) {
    const int i = int(rng() % kShares);
    QLMarketData_Packet& now = b.At(i).now;
    const int items = 1 + int(rng() % 4);
    switch (rng() % 4) {
      case 0:
        streamtest::Trade(rng, now);
        b.Snapshot(i);
        break;
      case 1:
        b.Transactions(i, streamtest::SomeTransactions(rng, b.At(i).lastStep, now.nMatch, items));
        break;
      case 2:
        b.Orders(i, streamtest::SomeOrders(rng, b.At(i).lastOrder, now.nMatch, items));
        break;
      default:
        streamtest::MoveQueue(rng, now);
        b.OrderQueue(i);
        break;
    }
  }
  b.Fillers(3);
  m.stream = b.Bytes();
  return m;
}

// Decodes up to `limit` records from `done` on, one a call as the client
// core does, its item arrays from the decoder's pool, or, without the pool,
// released with array delete as a receiver outside the library does; returns
// the records decoded (-1 when one is refused), and counts the deliveries
// that carried an array.
int Decode(CQLXUnSave& store, std::vector<char>& bytes, size_t& done, int limit, int& arrays,
           bool pooled = true) {
  int records = 0;
  while (records < limit) {
    QLXDynData_DataFeed_Packet feed;
    std::memset(&feed, 0, sizeof feed);
    feed.nDFType = pooled ? DFFLAG_POOLED_ITEMS : 0;
    int nextDate, nextTime;
    const int r = store.UnSaveQLXData(bytes.data() + done, int(bytes.size() - done), 0, &feed, -1,
                                      -1, &nextDate, &nextTime);
    if (r <= 0) return r < 0 ? -1 : records;
    done += size_t(r);
    ++records;
    if (feed.pData != nullptr) ++arrays;
    if (pooled) {
      ReleaseDataFeedItems(&feed);
    } else if (feed.nType == DFTYPE_TRANSACTION) {
      delete[] static_cast<QL_Step_Packet*>(feed.pData);
    } else if (feed.nType == DFTYPE_ORDER) {
      delete[] static_cast<QL_Order_Packet*>(feed.pData);
    } else {
      delete[] static_cast<QL_OrderQueue_Packet*>(feed.pData);
    }
  }
  return records;
}

// A store that has decoded the market's opening records, ready for its
// stream.
void Open(CQLXUnSave& store, Market& market, bool pooled) {
  const QLXMarketExchangeSet set = streamtest::ShanghaiLevel2();
  store.SetProcessorType(&set, 2, 0, 0);
  int count = 0;
  std::unique_ptr<QL_Code_Packet[]> codes(
      store.DecompressCodeTable(market.codeTable.data(), int(market.codeTable.size()), count));
  ASSERT_EQ(count, kShares);
  store.CreateQLDynData(kDate, codes.get(), count);
  int arrays = 0;
  size_t done = 0;
  ASSERT_EQ(Decode(store, market.opening, done, 3 * kShares, arrays, pooled), 3 * kShares);
}

TEST(UnSaveAllocation, NoHeapAllocationPerDeliveredRecord) {
  Market market = MakeMarket();
  CQLXUnSave store;
  ASSERT_NO_FATAL_FAILURE(Open(store, market, true));
  int arrays = 0;
  size_t done = 0;
  // The first half of the day fills the pool with an array of each size it
  // delivers; the second half takes them again.
  ASSERT_EQ(Decode(store, market.stream, done, kRecords / 2, arrays), kRecords / 2);
  arrays = 0;
  const int64_t before = testalloc::Allocations();
  const int records = Decode(store, market.stream, done, kRecords, arrays);
  const int64_t allocations = testalloc::Allocations() - before;
  ASSERT_GT(records, kRecords / 3);
  EXPECT_GT(arrays, records / 2);  // most records delivered an array
  EXPECT_EQ(allocations, 0) << "over " << records << " records";
}

// A caller that does not ask for pooled arrays gets arrays made with array
// new, one a delivery, which it releases with array delete.
TEST(UnSaveAllocation, WithoutThePoolArraysAreTheReceivers) {
  Market market = MakeMarket();
  CQLXUnSave store;
  ASSERT_NO_FATAL_FAILURE(Open(store, market, false));
  int arrays = 0;
  size_t done = 0;
  const int64_t before = testalloc::Allocations();
  ASSERT_GT(Decode(store, market.stream, done, kRecords / 4, arrays, false), 0);
  EXPECT_GT(arrays, 0);
  EXPECT_GE(testalloc::Allocations() - before, arrays);
}

}  // namespace
