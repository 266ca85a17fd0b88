// Broker-queue codecs: items written by hand from the item format (both
// placing passes, refused and ended groups, the two item forms), the encoder
// against the same bytes, round trips over varied queues, stored series and
// malformed items.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "QLSave/MemSave.h"
#include "QLSave/QLSaveData.h"
#include "tests/common/TestBytes.h"

namespace {

using testbytes::Bytes;
using testbytes::ExactCopy;
typedef std::vector<uint16_t> Entries;

constexpr uint16_t B = 0x8000;  // broker bit; B alone is an empty slot

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An item: its length byte, then the groups.
Bytes Item(std::initializer_list<Bytes> groups) {
  Bytes out = Cat(groups);
  out.insert(out.begin(), static_cast<unsigned char>(out.size() + 1));
  return out;
}

// Ask group: count 4, time +5, one marker at 2, brokers 101, 202, 303 sent
// as the differences 101, 101, 101 (data code 0x25 0x03).
const Bytes kAskGroup = {0x04, 0x05, 0x01, 0x02, 0x25, 0x03, 0x25, 0x03, 0x25, 0x03};
const Entries kAskEntries = {B | 101, B | 202, 1, B | 303};
// Bid group: count 5, time -2 (0x82); markers 0 with an empty slot after it
// (0x80), 1 (that slot) and 2; brokers 500 (0x34 0x0F) and 600 (+100: 0x24
// 0x03).
const Bytes kBidGroup = {0x85, 0x82, 0x03, 0x80, 0x01, 0x02, 0x34, 0x0F, 0x24, 0x03};
const Entries kBidEntries = {1, B, 2, B | 500, B | 600};

QL_BrokerQueue_Packet Queue(int32_t askTime, int32_t bidTime) {
  QL_BrokerQueue_Packet q;
  std::memset(&q, 0, sizeof q);
  q.nAskTime = askTime;
  q.nBidTime = bidTime;
  return q;
}

void SetSide(QL_BrokerQueue_Packet& q, bool bid, int32_t count, const Entries& entries) {
  int16_t* list = bid ? q.sBidBroker : q.sAskBroker;
  std::memset(list, 0, 40 * sizeof *list);
  for (size_t i = 0; i < entries.size(); ++i) list[i] = int16_t(entries[i]);
  (bid ? q.nBidBrokers : q.nAskBrokers) = count;
}

Entries SideEntries(const QL_BrokerQueue_Packet& q, bool bid) {
  const int16_t* list = bid ? q.sBidBroker : q.sAskBroker;
  Entries out(list, list + 40);
  while (!out.empty() && out.back() == 0) out.pop_back();
  return out;
}

bool SameQueue(const QL_BrokerQueue_Packet& a, const QL_BrokerQueue_Packet& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Decodes an item held in a heap area of exactly its bytes.
int Decode(const Bytes& item, QL_BrokerQueue_Packet& q) {
  ExactCopy b(item);
  return CQLSaveData::DecompressNsdDynBrokerDataItem(b.get(), 0, &q);
}

Bytes Encode(const QL_BrokerQueue_Packet& old, const QL_BrokerQueue_Packet& cur) {
  QLMarketData_Packet o, n;
  std::memset(&o, 0, sizeof o);
  std::memset(&n, 0, sizeof n);
  o.OrderQueue.Broker = old;
  n.OrderQueue.Broker = cur;
  char out[260];
  const int len = CQLSaveData::CompressNsdDynBrokerData(&o, &n, out);
  if (len < 0) return Bytes(1, 0xEE);  // marks a refusal
  return Bytes(out, out + len);
}

// ------------------------------------------------------------- fixtures

TEST(BrokerItem, LevelMarkerAmongBrokers) {
  QL_BrokerQueue_Packet q = Queue(10, 20);
  SetSide(q, true, 2, {B | 7, B | 8});
  ASSERT_EQ(Decode(Item({kAskGroup}), q), 11);
  EXPECT_EQ(q.nAskBrokers, 4);
  EXPECT_EQ(q.nAskTime, 15);
  EXPECT_EQ(SideEntries(q, false), kAskEntries);
  EXPECT_EQ(q.nBidTime, 20);  // the bid side is not in the item
  EXPECT_EQ(SideEntries(q, true), Entries({B | 7, B | 8}));
}

TEST(BrokerItem, TwoGroupsWithAnEmptySlot) {
  QL_BrokerQueue_Packet q = Queue(10, 20);
  ASSERT_EQ(Decode(Item({kAskGroup, kBidGroup}), q), 21);
  EXPECT_EQ(SideEntries(q, false), kAskEntries);
  EXPECT_EQ(q.nBidBrokers, 5);
  EXPECT_EQ(q.nBidTime, 18);
  EXPECT_EQ(SideEntries(q, true), kBidEntries);
}

TEST(BrokerItem, CountZeroClearsTheSide) {
  // 0x80: bid, count 0; the time value 0x1F (+31) is still read.
  QL_BrokerQueue_Packet q = Queue(10, 20);
  SetSide(q, true, 3, {B | 1, B | 2, B | 3});
  SetSide(q, false, 1, {B | 9});
  ASSERT_EQ(Decode({0x03, 0x80, 0x1F}, q), 3);
  EXPECT_EQ(q.nBidBrokers, 0);
  EXPECT_EQ(q.nBidTime, 51);
  EXPECT_TRUE(SideEntries(q, true).empty());
  EXPECT_EQ(SideEntries(q, false), Entries({B | 9}));
  // A count above 63 clears the side too and is kept.
  ASSERT_EQ(Decode({0x03, 0x40, 0x00}, q), 3);
  EXPECT_EQ(q.nAskBrokers, 64);
  EXPECT_TRUE(SideEntries(q, false).empty());
}

TEST(BrokerItem, FarMarkersPlaceEmptySlotsOnly) {
  // Count 6, markers 0 (slot follows), 2 and 20; brokers 7, 8, 9. A marker
  // at 16 or beyond leaves out the level markers: only the placeholder 0
  // for the empty slot goes in, counted among the brokers.
  QL_BrokerQueue_Packet q = Queue(0, 0);
  ASSERT_EQ(Decode(Item({{0x06, 0x00, 0x03, 0x80, 0x02, 0x14, 0x07, 0x01, 0x01}}), q), 10);
  EXPECT_EQ(q.nAskBrokers, 6);
  EXPECT_EQ(SideEntries(q, false), Entries({B | 7, 0, B | 8, B | 9}));
}

TEST(BrokerItem, InsertOutsideTheListIsSkipped) {
  // Count 8, markers 5 and 3 (slot follows, last): the empty-slot pass
  // reaches index -2 and places nothing; the level pass puts 1 at 5, then 2
  // at 3 with its slot at 4. Brokers 7 to 12.
  QL_BrokerQueue_Packet q = Queue(0, 0);
  ASSERT_EQ(Decode(Item({{0x08, 0x00, 0x02, 0x05, 0x83, 0x07, 0x01, 0x01, 0x01, 0x01, 0x01}}), q), 12);
  EXPECT_EQ(SideEntries(q, false), Entries({B | 7, B | 8, B | 9, 2, B, B | 11, 1, B | 12}));
  // Markers at 126 and 127 send the empty-slot pass far beyond the list.
  ASSERT_EQ(Decode(Item({{0x03, 0x00, 0x02, 0xFE, 0x7F, 0x05}}), q), 7);
  EXPECT_EQ(SideEntries(q, false), Entries({B | 5}));
}

TEST(BrokerItem, MoreMarkersThanBrokersEndsTheItem) {
  // Ask count 2, time +1, k 3: the side keeps count and time, its entries
  // stay; the bid group after it is not read.
  QL_BrokerQueue_Packet q = Queue(10, 20);
  SetSide(q, false, 1, {B | 4});
  SetSide(q, true, 1, {B | 5});
  ASSERT_EQ(Decode(Item({{0x02, 0x01, 0x03}, {0x80, 0x00}}), q), 6);
  EXPECT_EQ(q.nAskBrokers, 2);
  EXPECT_EQ(q.nAskTime, 11);
  EXPECT_EQ(SideEntries(q, false), Entries({B | 4}));
  EXPECT_EQ(q.nBidBrokers, 1);
  EXPECT_EQ(SideEntries(q, true), Entries({B | 5}));
}

TEST(BrokerItem, GroupsBeyondTheListsAreRefused) {
  QL_BrokerQueue_Packet start = Queue(10, 20);
  SetSide(start, false, 1, {B | 4});
  SetSide(start, true, 1, {B | 5});
  struct Case {
    const char* what;
    Bytes item;
  };
  const Case cases[] = {
      {"41 markers", Item({{0x3F, 0x01, 0x29}, {0x80, 0x00}})},
      {"45 broker numbers", Item({{0x32, 0x01, 0x05}, {0x80, 0x00}})},
      {"43 broker numbers", Item({{0x2B, 0x01, 0x00}})},
  };
  for (const Case& c : cases) {
    QL_BrokerQueue_Packet q = start;
    EXPECT_EQ(Decode(c.item, q), int(c.item.size())) << c.what;
    EXPECT_TRUE(SameQueue(q, start)) << c.what;
  }
  // 42 numbers fit: the first 40 are kept.
  Bytes group = {0x2A, 0x00, 0x00};
  group.insert(group.end(), 42, 0x01);
  QL_BrokerQueue_Packet q = start;
  ASSERT_EQ(Decode(Item({group}), q), 46);
  EXPECT_EQ(q.nAskBrokers, 42);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(uint16_t(q.sAskBroker[i]), B | (i + 1)) << i;
}

TEST(BrokerItem, LengthZeroOrOneDecodesNothing) {
  QL_BrokerQueue_Packet q = Queue(1, 2);
  const QL_BrokerQueue_Packet start = q;
  EXPECT_EQ(Decode({0x00}, q), 0);
  EXPECT_EQ(Decode({0x01}, q), 1);
  EXPECT_TRUE(SameQueue(q, start));
}

TEST(BrokerItem, FormWithoutTimesTakesTheGivenTime) {
  // The ask group of LevelMarkerAmongBrokers without its time byte.
  const Bytes item = Item({{0x04, 0x01, 0x02, 0x25, 0x03, 0x25, 0x03, 0x25, 0x03}, {0x80}});
  ExactCopy b(item);
  QL_BrokerQueue_Packet q = Queue(10, 20);
  ASSERT_EQ(CMemSave::DecompressNsdDynBrokerData(b.get(), 777, &q), 11);
  EXPECT_EQ(q.nAskTime, 777);
  EXPECT_EQ(SideEntries(q, false), kAskEntries);
  EXPECT_EQ(q.nBidTime, 777);
  EXPECT_EQ(q.nBidBrokers, 0);
}

TEST(BrokerItem, EveryTruncationIsRefusedOrEndsOnAGroup) {
  const Bytes whole = Item({kAskGroup, kBidGroup});
  QL_BrokerQueue_Packet start = Queue(10, 20);
  SetSide(start, true, 1, {B | 5});
  for (int len = 2; len < int(whole.size()); ++len) {
    Bytes cut(whole.begin(), whole.begin() + len);
    cut[0] = static_cast<unsigned char>(len);
    QL_BrokerQueue_Packet q = start;
    if (len == 11) {  // exactly the ask group
      EXPECT_EQ(Decode(cut, q), 11);
      EXPECT_EQ(SideEntries(q, false), kAskEntries);
    } else {
      EXPECT_EQ(Decode(cut, q), -1) << len;
      EXPECT_TRUE(SameQueue(q, start)) << len;
    }
  }
}

// ---------------------------------------------------------------- encoder

TEST(BrokerEncoder, WritesTheHandWrittenItem) {
  QL_BrokerQueue_Packet old = Queue(10, 20), cur = Queue(15, 18);
  SetSide(cur, false, 4, kAskEntries);
  SetSide(cur, true, 5, kBidEntries);
  EXPECT_EQ(Encode(old, cur), Item({kAskGroup, kBidGroup}));
  // Only the changed side is written.
  old = cur;
  old.nAskTime = 10;
  SetSide(old, false, 3, {B | 101, B | 202, 1});
  EXPECT_EQ(Encode(old, cur), Item({kAskGroup}));
}

TEST(BrokerEncoder, UnchangedEmptiedAndOversizedSides) {
  QL_BrokerQueue_Packet old = Queue(10, 20);
  SetSide(old, false, 4, kAskEntries);
  QL_BrokerQueue_Packet cur = old;
  cur.nAskTime = 99;  // a changed time alone writes nothing
  EXPECT_EQ(Encode(old, cur), Bytes());
  SetSide(cur, false, 0, {});  // emptied: count 0 and the time step 89
  EXPECT_EQ(Encode(old, cur), Bytes({0x04, 0x00, 0x39, 0x02}));
  SetSide(cur, true, 41, {B | 1});
  EXPECT_EQ(Encode(old, cur), Bytes(1, 0xEE));
  cur = old;
  SetSide(cur, true, 1, {B | 1});
  cur.nBidTime = 20 + 600000000;  // beyond the data code
  EXPECT_EQ(Encode(old, cur), Bytes(1, 0xEE));
}

// ------------------------------------------------------------ round trips

// A side as a server lists it: level markers 1, 2, ... (within the first 16
// places, where the decoder inserts them), each followed by brokers or by
// an empty slot, and brokers.
void RandomSide(std::mt19937& rng, QL_BrokerQueue_Packet& q, bool bid) {
  Entries list;
  uint16_t level = 0;
  while (list.size() < 40) {
    if (list.size() <= 14 && rng() % 3 == 0) {
      list.push_back(++level);
      if (rng() % 4 == 0) list.push_back(B);
    } else {
      list.push_back(B | uint16_t(1 + rng() % 9999));
    }
    if (rng() % 10 == 0) break;
  }
  SetSide(q, bid, int32_t(list.size()), list);
  (bid ? q.nBidTime : q.nAskTime) = int32_t(rng() % 2000000) - 1000000;
}

TEST(BrokerRoundTrip, VariedQueuesAsItemsAndAsASeries) {
  std::mt19937 rng(11);
  std::vector<QL_BrokerQueue_Packet> queues;
  QL_BrokerQueue_Packet cur = Queue(0, 0);
  Bytes series;
  for (int i = 0; i < 300; ++i) {
    const QL_BrokerQueue_Packet prev = cur;
    const unsigned sides = 1 + rng() % 3;  // 1 ask, 2 bid, 3 both
    for (bool bid : {false, true}) {
      if (!(sides & (bid ? 2 : 1))) continue;
      do {
        RandomSide(rng, cur, bid);
      } while (SideEntries(cur, bid) == SideEntries(prev, bid));
    }
    const Bytes item = Encode(prev, cur);
    ASSERT_GT(item.size(), 1u);
    ASSERT_EQ(item[0], item.size());
    QL_BrokerQueue_Packet got = prev;
    ASSERT_EQ(Decode(item, got), int(item.size()));
    ASSERT_TRUE(SameQueue(got, cur)) << i;
    queues.push_back(cur);
    series.insert(series.end(), item.begin(), item.end());
  }
  ExactCopy b(series);
  std::unique_ptr<QL_BrokerQueue_Packet[]> decoded(
      CQLSaveData::DecompressNsdDynBrokerData(b.get(), 0, b.size(), int(queues.size()) + 2));
  for (size_t i = 0; i < queues.size(); ++i) ASSERT_TRUE(SameQueue(decoded[i], queues[i])) << i;
  const QL_BrokerQueue_Packet zero = Queue(0, 0);
  EXPECT_TRUE(SameQueue(decoded[queues.size()], zero));  // beyond the bytes
}

TEST(BrokerSeries, StopsAtAnItemThatDoesNotFit) {
  // Two items, the second cut short: the first queue is decoded, the rest
  // stay zeroed.
  const Bytes first = Item({kAskGroup});
  Bytes bytes = Cat({first, Item({kBidGroup})});
  bytes.pop_back();
  ExactCopy b(bytes);
  std::unique_ptr<QL_BrokerQueue_Packet[]> q(
      CQLSaveData::DecompressNsdDynBrokerData(b.get(), 0, b.size(), 3));
  EXPECT_EQ(SideEntries(q[0], false), kAskEntries);
  EXPECT_EQ(q[0].nAskTime, 5);
  const QL_BrokerQueue_Packet zero = Queue(0, 0);
  EXPECT_TRUE(SameQueue(q[1], zero));
  EXPECT_TRUE(SameQueue(q[2], zero));
  EXPECT_EQ(CQLSaveData::DecompressNsdDynBrokerData(b.get(), 0, b.size(), 0), nullptr);
}

}  // namespace
