// Order-queue deltas: hand-written side records in each item mode and time
// class, the encoder's choice of payload byte for byte, queue items and
// blocks, round trips over moving queues, and malformed side records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "QLSave/MemSave.h"
#include "QLSave/OrderQueueSides.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/StoredTime.h"
#include "tests/QLSave/DecodeResultPrinting.h"
#include "tests/common/TestBytes.h"

namespace {

using testbytes::Bytes;
using testbytes::ExactCopy;

// Full list (byte 3 0x00) of 3 items; price change (0x80); 9 bytes; time +3;
// price +100 (0x41); items +500 (0x45), +200 (0x42), +1000 (0x61).
const Bytes kFullList = {0x80, 0x09, 0x03, 0x00, 0x03, 0x41, 0x45, 0x42, 0x61};
// From [500, 200, 1000, 300]: the first order filled, the second partly
// (120), 800 joins: advance (0x40) with mcount 3 and moff (byte 2 0x44, 4
// items); time +2; head 120 (0x2C), appended 800 (0x48).
const Bytes kAdvance = {0x00, 0x07, 0x44, 0x43, 0x02, 0x2C, 0x48};
// From [120, 1000, 300, 800]: item 1 becomes 900: changed items (0x80),
// bitmap 0x40, change -100 (0xC1); time -5 (byte 0 bit 3).
const Bytes kChangedItems = {0x08, 0x07, 0x04, 0x80, 0x05, 0x40, 0xC1};
// The queue emptied: no items, an empty changed-items payload.
const Bytes kEmptied = {0x00, 0x05, 0x00, 0x80, 0x00};

QL_OrderQueue Queue(std::vector<int32_t> bidItems, int32_t orders, int32_t time = 100,
                    int32_t price = 0) {
  QL_OrderQueue q;
  std::memset(&q, 0, sizeof q);
  std::copy(bidItems.begin(), bidItems.end(), q.Order.nBidDetail);
  q.Order.nBidOrders = orders;
  q.Order.nBidTime = time;
  q.Order.nBidPrice = price;
  return q;
}

// Applies a bid side record to `q` in place; returns the result.
int ApplyBid(QL_OrderQueue& q, const Bytes& bytes) {
  ExactCopy r(bytes);
  return CQLSaveData::DecompressNsdDynTickData_AB50('B', &q.Order, &q.Order, r.get());
}

std::vector<int32_t> Items(const QL_OrderQueue& q) {
  return std::vector<int32_t>(q.Order.nBidDetail, q.Order.nBidDetail + 50);
}

std::vector<int32_t> Padded(std::vector<int32_t> items) {
  items.resize(50, 0);
  return items;
}

TEST(OrderQueueSide, EachItemModeFromHandWrittenRecords) {
  QL_OrderQueue q = Queue({}, 0);
  ASSERT_EQ(ApplyBid(q, kFullList), 9);
  EXPECT_EQ(q.Order.nBidTime, 103);
  EXPECT_EQ(q.Order.nBidPrice, 100);
  EXPECT_EQ(q.Order.nBidOrders, 3);  // the item count, without a count change
  EXPECT_EQ(Items(q), Padded({500, 200, 1000}));

  q = Queue({500, 200, 1000, 300}, 4);
  ASSERT_EQ(ApplyBid(q, kAdvance), 7);
  EXPECT_EQ(Items(q), Padded({120, 1000, 300, 800}));
  EXPECT_EQ(q.Order.nBidTime, 102);

  ASSERT_EQ(ApplyBid(q, kChangedItems), 7);
  EXPECT_EQ(Items(q), Padded({120, 900, 300, 800}));
  EXPECT_EQ(q.Order.nBidTime, 97);

  ASSERT_EQ(ApplyBid(q, kEmptied), 5);
  EXPECT_EQ(Items(q), Padded({}));
  EXPECT_EQ(q.Order.nBidOrders, 0);

  // The ask side of a packet, and the pointer form on the ask fields.
  QL_OrderQueue_Packet packet = {};
  ExactCopy r(kFullList);
  ASSERT_EQ(CQLSaveData::DecompressNsdDynTickData_AB50('A', &packet, &packet, r.get()), 9);
  EXPECT_EQ(packet.nAskDetail[2], 1000);
  EXPECT_EQ(packet.nBidDetail[0], 0);
  ASSERT_EQ(CQLSaveData::DecompressNsdDynTickData_AB50(&packet.nAskTime, &packet.nAskPrice,
                                                       &packet.nAskPrice, r.get()),
            9);
  EXPECT_EQ(packet.nAskDetail[2], 2000);
  EXPECT_EQ(packet.nAskPrice, 200);
}

TEST(OrderQueueSide, TimeClassesOrderCountsAndAdvanceEdges) {
  struct {
    Bytes record;
    int32_t time;
  } times[] = {
      {{0x00, 0x07, 0x00, 0xC0, 0xC0, 0x01, 0x00}, 100 + 448},    // 24-bit, byte 4 whole
      {{0x00, 0x06, 0x00, 0xC0, 0x85, 0x02}, 100 + 133},          // 5 | 2 << 6
      {{0x00, 0x07, 0x00, 0xC0, 0x41, 0x01, 0x01}, 100 + 16449},  // 1 | 1 << 6 | 1 << 14
      {{0x08, 0x05, 0x00, 0xC0, 0x3F}, 100 - 63},
  };
  for (auto& t : times) {
    QL_OrderQueue q = Queue({5, 6}, 2);
    ASSERT_EQ(ApplyBid(q, t.record), int(t.record.size()));
    EXPECT_EQ(q.Order.nBidTime, t.time);
    EXPECT_EQ(Items(q), Padded({}));  // clear mode
  }
  // Without a count change the count becomes the item count up to 49 and
  // stays as it was with 50; with one it moves by the change.
  QL_OrderQueue q = Queue({}, 300);
  ApplyBid(q, {0x00, 0x05, 0x31, 0xC0, 0x00});
  EXPECT_EQ(q.Order.nBidOrders, 49);
  q = Queue({}, 300);
  ApplyBid(q, {0x00, 0x05, 0x32, 0xC0, 0x00});
  EXPECT_EQ(q.Order.nBidOrders, 300);
  ApplyBid(q, {0x40, 0x06, 0x32, 0xC0, 0x00, 0x07});
  EXPECT_EQ(q.Order.nBidOrders, 307);
  // Advance keeping nothing (mcount 1 with moff) empties the queue.
  q = Queue({5, 6, 7}, 3);
  ApplyBid(q, {0x00, 0x06, 0x41, 0x41, 0x00, 0x05});
  EXPECT_EQ(Items(q), Padded({}));
}

TEST(OrderQueueSide, EncoderChoosesTheShortestPayload) {
  struct {
    QL_OrderQueue old, now;
    Bytes record;
  } cases[] = {
      {Queue({}, 0, 100, 0), Queue({500, 200, 1000}, 3, 103, 100), kFullList},
      {Queue({500, 200, 1000, 300}, 4, 100), Queue({120, 1000, 300, 800}, 4, 102), kAdvance},
      {Queue({120, 1000, 300, 800}, 4, 102), Queue({120, 900, 300, 800}, 4, 97), kChangedItems},
      // The queue empties: sent although only 5 bytes long.
      {Queue({120, 900, 300, 800}, 4, 97), Queue({}, 0, 97), kEmptied},
      // Time changes of 100 and 10000 take the 2- and 3-byte classes.
      {Queue({}, 0, 100), Queue({}, 0, 200), {0x00, 0x06, 0x00, 0x80, 0xA4, 0x01}},
      {Queue({}, 0, 100), Queue({}, 0, 10100), {0x00, 0x07, 0x00, 0x80, 0x50, 0x9C, 0x00}},
      // A count the receiver would not derive is sent: 5 orders, 2 known.
      // (Unchanged items travel as an advance that keeps them all.)
      {Queue({7, 8}, 2), Queue({7, 8}, 5), {0x40, 0x06, 0x02, 0x42, 0x00, 0x03}},
  };
  for (auto& c : cases) {
    char out[300];
    const int len = CQLSaveData::CompressNsdDynTickData_AB50('B', &c.old, &c.now, out);
    EXPECT_EQ(Bytes(out, out + std::max(len, 0)), c.record);
  }
  QL_OrderQueue q = Queue({1, 2}, 2);
  char out[300];
  EXPECT_EQ(CQLSaveData::CompressNsdDynTickData_AB50('B', &q, &q, out), 0);
  // A time change beyond 22 bits has no class.
  QL_OrderQueue far = Queue({1, 2}, 2, 100 + 0x400000);
  EXPECT_EQ(CQLSaveData::CompressNsdDynTickData_AB50('B', &q, &far, out), -1);
}

TEST(OrderQueueSide, MalformedRecordsChangeNothing) {
  using QLRecord::Refusal;
  struct {
    const char* what;
    Bytes record;
    Refusal why;
  } cases[] = {
      {"length 0", {0x00, 0x00}, Refusal::kRecordBelowHead},
      {"shorter than its head", {0x00, 0x04, 0x00, 0xC0}, Refusal::kRecordBelowHead},
      {"51 items", {0x00, 0x05, 0x33, 0xC0, 0x00}, Refusal::kQueueItems},
      {"advance with mcount 51", {0x00, 0x05, 0x00, 0x73, 0x00}, Refusal::kQueueItems},
      {"a full list value missing", {0x00, 0x07, 0x03, 0x00, 0x00, 0x05, 0x05}, Refusal::kPastEnd},
      {"the bitmap beyond the length", {0x00, 0x05, 0x08, 0x80, 0x00}, Refusal::kPastEnd},
      {"2-byte time cut", {0x00, 0x05, 0x00, 0xC0, 0x80}, Refusal::kPastEnd},
      {"3-byte time cut", {0x00, 0x06, 0x00, 0xC0, 0x40, 0x01}, Refusal::kPastEnd},
      {"price change missing", {0x80, 0x05, 0x00, 0xC0, 0x00}, Refusal::kPastEnd},
      {"count change missing", {0x40, 0x05, 0x00, 0xC0, 0x00}, Refusal::kPastEnd},
      {"advance head missing", {0x00, 0x05, 0x41, 0x42, 0x00}, Refusal::kPastEnd},
      {"an appended value missing", {0x00, 0x06, 0x03, 0x41, 0x00, 0x01}, Refusal::kPastEnd},
  };
  for (const auto& c : cases) {
    QL_OrderQueue q = Queue({1, 2, 3}, 3);
    const QL_OrderQueue before = q;
    EXPECT_EQ(ApplyBid(q, c.record), -1) << c.what;
    EXPECT_EQ(std::memcmp(&q, &before, sizeof q), 0) << c.what;
    QLRecord::QueueSideRecord side;
    EXPECT_EQ(QLRecord::ReadQueueSide(ExactCopy(c.record).get(), side).reason(), c.why) << c.what;
  }
  // Each fixture cut short by its length bytes.
  for (const Bytes* fixture : {&kFullList, &kAdvance, &kChangedItems}) {
    for (size_t len = 2; len < fixture->size(); ++len) {
      Bytes cut(fixture->begin(), fixture->begin() + len);
      cut[1] = static_cast<unsigned char>(len);
      QL_OrderQueue q = Queue({500, 200, 1000, 300}, 4);
      const QL_OrderQueue before = q;
      EXPECT_EQ(ApplyBid(q, cut), -1) << len;
      EXPECT_EQ(std::memcmp(&q, &before, sizeof q), 0);
    }
  }
}

TEST(OrderQueueItem, ItemsAndBlocks) {
  // Item: flags 0xC0, the bid record, then the ask record (clear, 49 items).
  Bytes item = {0xC0};
  item.insert(item.end(), kFullList.begin(), kFullList.end());
  const Bytes askClear = {0x00, 0x05, 0x31, 0xC0, 0x01};
  item.insert(item.end(), askClear.begin(), askClear.end());
  QL_OrderQueue_Packet series[3] = {};
  series[0].nAskDetail[0] = 9;  // item 0 starts from zeros
  ExactCopy r(item);
  ASSERT_EQ(CQLSaveData::DecompressNsdDynOrderQueueDataItem(r.get(), 0, series), 15);
  EXPECT_EQ(series[0].nBidDetail[2], 1000);
  EXPECT_EQ(series[0].nAskOrders, 49);
  EXPECT_EQ(series[0].nAskDetail[0], 0);
  EXPECT_EQ(series[0].nAskTime, 1);
  // Item 1 is a copy of item 0 with the records applied again.
  ASSERT_EQ(CQLSaveData::DecompressNsdDynOrderQueueDataItem(r.get(), 1, series), 15);
  EXPECT_EQ(series[1].nBidDetail[2], 2000);
  EXPECT_EQ(series[1].nBidTime, 6);
  // The stored-series form starts a block afresh at multiples of nFlagBlock.
  ASSERT_EQ(CMemSave::DecompressNsdDynAB50Data(r.get(), 2, series, 2), 15);
  EXPECT_EQ(series[2].nBidDetail[2], 1000);
  ASSERT_EQ(CMemSave::DecompressNsdDynAB50Data(r.get(), 2, series, 0), 15);
  EXPECT_EQ(series[2].nBidDetail[2], 3000);

  // Block: head length 2, two items, room for three queues; 8 hours of time
  // difference move both times' seconds, their high bits kept.
  Bytes block = {0x02, 0xEE};
  block.insert(block.end(), item.begin(), item.end());
  block.insert(block.end(), item.begin(), item.end());
  ExactCopy b(block);
  std::unique_ptr<QL_OrderQueue_Packet[]> queues(
      CQLSaveData::DecompressOrderQueueData(b.get(), int(block.size()), 3, 8));
  ASSERT_TRUE(queues);
  EXPECT_EQ(queues[0].nBidTime, 3 + 480);
  EXPECT_EQ(queues[1].nBidTime, 6 + 480);
  EXPECT_EQ(queues[1].nAskTime, 2 + 480);
  EXPECT_EQ(queues[1].nBidDetail[2], 2000);
  const QL_OrderQueue_Packet zero = {};
  EXPECT_EQ(std::memcmp(&queues[2], &zero, sizeof zero), 0);
  // A cut item ends the block; the rest stays zeroed.
  ExactCopy cut(block);
  queues.reset(CQLSaveData::DecompressOrderQueueData(cut.get(), int(block.size()) - 1, 3, 0));
  ASSERT_TRUE(queues);
  EXPECT_EQ(queues[0].nBidDetail[2], 1000);
  EXPECT_EQ(std::memcmp(&queues[1], &zero, sizeof zero), 0);
  EXPECT_EQ(CQLSaveData::DecompressOrderQueueData(b.get(), int(block.size()), 0, 0), nullptr);
  EXPECT_EQ(CQLSaveData::DecompressOrderQueueData(b.get(), int(block.size()), -5, 0), nullptr);
}

TEST(OrderQueueItem, TimeShiftStaysInTheSecondsField) {
  // One item whose bid time lands near the end of the 17-bit field.
  const Bytes item = {0x80, 0x00, 0x07, 0x00, 0xC0, 0xC0, 0xFF, 0x01};  // +0x1FFC0
  Bytes block = {0x01};
  block.insert(block.end(), item.begin(), item.end());
  ExactCopy b(block);
  std::unique_ptr<QL_OrderQueue_Packet[]> queues(
      CQLSaveData::DecompressOrderQueueData(b.get(), int(block.size()), 1, 8));
  ASSERT_TRUE(queues);
  EXPECT_EQ(queues[0].nBidTime, (0x1FFC0 + 480) & kSecondsMask);
}

// Queues that move as exchanges move them: orders join the end, the head is
// filled or partly filled, single orders change, the queue empties.
TEST(OrderQueueItem, RoundTripsOverMovingQueues) {
  std::mt19937 rng(99);
  QL_OrderQueue sent;
  std::memset(&sent, 0, sizeof sent);
  std::vector<QL_OrderQueue_Packet> series(1);
  int32_t* sides[2] = {sent.Order.nBidDetail, sent.Order.nAskDetail};
  for (int step = 0; step < 3000; ++step) {
    QL_OrderQueue before = sent;
    for (int32_t* items : sides) {
      int n = int(std::find(items, items + 50, 0) - items);
      switch (rng() % 6) {
        case 0:  // orders join
          for (int k = int(rng() % 4); k > 0 && n < 50; --k) items[n++] = int32_t(rng() % 900 + 1) * 100;
          break;
        case 1:  // the head filled, perhaps the next partly
          if (n > 1) {
            std::copy(items + 1, items + n, items);
            items[--n] = 0;
            if (rng() % 2) items[0] = std::max(items[0] / 2, 1);
          }
          break;
        case 2:  // one order changes
          if (n > 0) items[rng() % n] = int32_t(rng() % 900 + 1) * 10;
          break;
        case 3:  // emptied
          std::fill(items, items + 50, 0);
          break;
        default:
          break;
      }
    }
    sent.Order.nBidOrders = int32_t(std::find(sides[0], sides[0] + 50, 0) - sides[0]) + int32_t(rng() % 3);
    sent.Order.nAskTime += int32_t(rng() % 100);
    sent.Order.nBidPrice += int32_t(rng() % 3) - 1;
    char out[600];
    const int len = CQLSaveData::CompressNsdDynTickData_AB50(&before, &sent, out);
    ASSERT_GE(len, 0);
    series.push_back(series.back());
    if (len > 0) {
      ExactCopy r(out, size_t(len));
      ASSERT_EQ(CQLSaveData::DecompressNsdDynOrderQueueDataItem(r.get(), int(series.size()) - 1,
                                                                series.data()),
                len);
    }
    ASSERT_EQ(std::memcmp(&series.back(), &sent.Order, sizeof sent.Order), 0) << step;
  }
}

}  // namespace
