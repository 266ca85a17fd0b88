// The tick store: packet chains with a small geometry, full and empty tails,
// refusals that change nothing, and the series a recording store writes and
// reads back.
#include "QLSave/MemTick.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "QLSave/QLSaveData.h"
#include "QLSave/QLXSave.h"
#include "QLSave/StoredTime.h"
#include "tests/QLSave/MergeFixtures.h"

namespace {

constexpr int kSharedMemory = true;
constexpr int kPrivateMemory = false;

// A tick store over its own head, with packets of `packetSize` bytes,
// `perBlock` of them a block.
struct TickFixture {
  TickFixture(int packetSize, int perBlock, int flags = kTickStoreFlags, bool shared = false) {
    std::memset(&head, 0, sizeof head);
    head.nTickPacketSize = packetSize;
    head.nAskBidDeeps = 10;
    std::memset(&set, 0, sizeof set);
    std::memset(&packet, 0, sizeof packet);
    tick.reset(new CMemTick("", &head, &set, 0, flags, shared, perBlock));
  }
  std::vector<char> Read(int kind, int& items) {
    int size = 0;
    std::unique_ptr<char[]> bytes(tick->ReadTick(kind, &packet, size, items));
    return bytes ? std::vector<char>(bytes.get(), bytes.get() + size) : std::vector<char>();
  }
  QLMarketData_Head head;
  QLXMarketExchangeSet set;
  QLMarketData_Packet packet;
  std::unique_ptr<CMemTick> tick;
};

std::vector<char> Pattern(int n, int seed) {
  std::vector<char> v(n);
  for (int i = 0; i < n; ++i) v[i] = char((i * 7 + seed) & 0xFF);
  return v;
}

}  // namespace

TEST(TickStoreTest, FirstAppendTakesPacketOneAsHeadAndTail) {
  TickFixture f(16, 4);
  const std::vector<char> bytes = Pattern(5, 1);
  ASSERT_EQ(1, f.tick->SaveTick(kTickSeriesMatches, &f.packet, bytes.data(), 5, 1));
  EXPECT_EQ(1, f.packet.nTickHead[kTickSeriesMatches]);
  EXPECT_EQ(1, f.packet.nTickTail[kTickSeriesMatches]);
  EXPECT_EQ(5, f.packet.nTickSize[kTickSeriesMatches]);
  EXPECT_EQ(1, f.packet.nTickItems[kTickSeriesMatches]);
  EXPECT_EQ(2, f.head.nTickBlocks);  // the next packet to hand out
  int items = 0;
  EXPECT_EQ(bytes, f.Read(kTickSeriesMatches, items));
  EXPECT_EQ(1, items);
}

// The example of an 8,192-byte packet (8,188 data bytes): 8,000 bytes, then
// 500 of which 188 fill the first packet and 312 start the second.
TEST(TickStoreTest, AnAppendThatOverflowsLinksANewPacket) {
  TickFixture f(8192, 2);
  const std::vector<char> first = Pattern(8000, 3), second = Pattern(500, 9);
  ASSERT_EQ(1, f.tick->SaveTick(kTickSeriesTicks, &f.packet, first.data(), 8000, 1));
  ASSERT_EQ(1, f.tick->SaveTick(kTickSeriesTicks, &f.packet, second.data(), 500, 1));
  EXPECT_EQ(1, f.packet.nTickHead[0]);
  EXPECT_EQ(2, f.packet.nTickTail[0]);
  EXPECT_EQ(8500, f.packet.nTickSize[0]);
  int items = 0;
  std::vector<char> all = first;
  all.insert(all.end(), second.begin(), second.end());
  EXPECT_EQ(all, f.Read(kTickSeriesTicks, items));
  EXPECT_EQ(2, items);
}

// D = 12 data bytes a packet: exactly D fills packet 1 without taking a new
// one; the next byte goes to a fresh packet 2, never over the full one.
TEST(TickStoreTest, AFullTailStartsAFreshPacket) {
  TickFixture f(16, 4);
  const std::vector<char> twelve = Pattern(12, 5), one = Pattern(1, 77);
  ASSERT_EQ(1, f.tick->SaveTick(0, &f.packet, twelve.data(), 12, 1));
  EXPECT_EQ(1, f.packet.nTickTail[0]);
  EXPECT_EQ(2, f.head.nTickBlocks);
  ASSERT_EQ(1, f.tick->SaveTick(0, &f.packet, one.data(), 1, 1));
  EXPECT_EQ(2, f.packet.nTickTail[0]);
  EXPECT_EQ(3, f.head.nTickBlocks);
  int items = 0;
  std::vector<char> all = twelve;
  all.push_back(one[0]);
  EXPECT_EQ(all, f.Read(0, items));
}

// An append longer than a packet right after an exactly full tail: it
// starts in a fresh packet 2 and goes on in packet 3; packet 1 keeps its
// bytes.
TEST(TickStoreTest, ALongAppendAfterAFullTailStartsAFreshPacket) {
  TickFixture f(16, 4);
  const std::vector<char> twelve = Pattern(12, 5), twenty = Pattern(20, 33);
  ASSERT_EQ(1, f.tick->SaveTick(0, &f.packet, twelve.data(), 12, 1));
  ASSERT_EQ(1, f.tick->SaveTick(0, &f.packet, twenty.data(), 20, 1));
  EXPECT_EQ(1, f.packet.nTickHead[0]);
  EXPECT_EQ(3, f.packet.nTickTail[0]);
  EXPECT_EQ(4, f.head.nTickBlocks);
  EXPECT_EQ(32, f.packet.nTickSize[0]);
  int items = 0;
  std::vector<char> all = twelve;
  all.insert(all.end(), twenty.begin(), twenty.end());
  EXPECT_EQ(all, f.Read(0, items));
  EXPECT_EQ(2, items);
}

// No packet limit: one append of 30 packets' bytes, across blocks of 4.
TEST(TickStoreTest, LongAppendsSpanManyPacketsAndBlocks) {
  TickFixture f(16, 4);
  const std::vector<char> head = Pattern(7, 2), body = Pattern(12 * 30, 4);
  ASSERT_EQ(1, f.tick->SaveTick(4, &f.packet, head.data(), 7, 1));
  ASSERT_EQ(1, f.tick->SaveTick(4, &f.packet, body.data(), int(body.size()), 30));
  int items = 0;
  std::vector<char> all = head;
  all.insert(all.end(), body.begin(), body.end());
  EXPECT_EQ(all, f.Read(4, items));
  EXPECT_EQ(31, items);
  int blocks = 0, handed = 0, capacity = 0;
  f.tick->GetMemInfo(blocks, handed, capacity);
  EXPECT_EQ(32, handed);  // packets 1 to 31 handed out
  EXPECT_EQ(blocks * 4, capacity);
  EXPECT_GE(capacity, handed);
}

TEST(TickStoreTest, AnEmptySeriesReadsAsNull) {
  TickFixture f(16, 4);
  int size = -1, items = -1;
  EXPECT_EQ(nullptr, f.tick->ReadTick(kTickSeriesOrders, &f.packet, size, items));
  EXPECT_EQ(0, size);
  EXPECT_EQ(0, items);
}

// Refusals write nothing and leave every counter as it was.
TEST(TickStoreTest, RefusedAppendsChangeNothing) {
  struct Case {
    const char* why;
    int packetSize;
    bool shared;
    int kind;
    int len;
  };
  const Case cases[] = {
      {"no block can be had (shared memory)", 16, kSharedMemory, 0, 5},
      {"packet of 4 bytes holds no data", 4, kPrivateMemory, 0, 5},
      {"kind beyond the eight series", 16, kPrivateMemory, 8, 5},
      {"no bytes", 16, kPrivateMemory, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TickFixture f(c.packetSize, 4, kTickStoreFlags, c.shared);
    const QLMarketData_Packet before = f.packet;
    const QLMarketData_Head headBefore = f.head;
    const std::vector<char> bytes = Pattern(8, 1);
    EXPECT_EQ(0, f.tick->SaveTick(c.kind, &f.packet, bytes.data(), c.len, 1));
    EXPECT_EQ(0, std::memcmp(&before, &f.packet, sizeof before));
    EXPECT_EQ(0, std::memcmp(&headBefore, &f.head, sizeof headBefore));
  }
}

// A chain whose link leaves the packets handed out is not followed.
TEST(TickStoreTest, ReadBackChecksTheChainsLinks) {
  TickFixture f(16, 4);
  const std::vector<char> bytes = Pattern(20, 1);  // packets 1 and 2
  ASSERT_EQ(1, f.tick->SaveTick(0, &f.packet, bytes.data(), 20, 1));
  QLMarketData_Packet forged = f.packet;
  forged.nTickHead[0] = 9;  // never handed out
  int size = -1, items = -1;
  EXPECT_EQ(nullptr, f.tick->ReadTick(0, &forged, size, items));
  EXPECT_EQ(0, items);
  forged = f.packet;
  forged.nTickSize[0] = 12 * 5;  // the chain ends at packet 2
  EXPECT_EQ(nullptr, f.tick->ReadTick(0, &forged, size, items));
  // A head of a packet size of 4 or less reads nothing.
  f.head.nTickPacketSize = 4;
  EXPECT_EQ(nullptr, f.tick->ReadTick(0, &f.packet, size, items));
}

TEST(TickStoreTest, ADayWithoutTradeDataWritesNoTick) {
  TickFixture f(64, 4, kRecordTicks | kRecordMinutes | kRecordMatches);
  QLMarketData_Packet old = {}, now = {};
  now.nType = 0x10;
  now.nTime = 36000;
  now.nDate = mergetest::kDate;
  EXPECT_EQ(0, f.tick->WriteTickData(&old, &now));
  for (int kind = 0; kind < kTickSeriesKinds; ++kind) {
    EXPECT_EQ(0, now.nTickSize[kind]) << kind;
    EXPECT_EQ(0, now.nTickHead[kind]) << kind;
  }
}

// The first match a day records carries its date and time whole (the
// series' first item reads against zeros), whether the ticks are recorded
// too or not, and whatever running state the packet held.
TEST(TickStoreTest, TheFirstMatchOfTheDayCarriesItsDateAndTime) {
  for (int flags : {kRecordMatches, kRecordTicks | kRecordMatches}) {
    SCOPED_TRACE(flags);
    TickFixture f(64, 4, flags);
    QLMarketData_Packet old = {};
    old.nType = 0x10;
    old.nDate = mergetest::kDate;
    old.nTime = 36000;
    old.nMatch = 101000;
    old.iVolume = 1000;
    old.iTurnover = 101000;
    old.nMatchItems = 3;
    old.Match.nTime = 35000;  // a stale running state
    old.Match.nPrice = 99000;
    QLMarketData_Packet& now = f.packet;
    now = old;
    now.nTime = 36003;
    now.nMatch = 101100;
    now.iVolume = 1100;
    now.iTurnover = 111110;
    now.nMatchItems = 4;
    f.tick->WriteTickData(&old, &now);
    int items = 0;
    const std::vector<char> series = f.Read(kTickSeriesMatches, items);
    ASSERT_EQ(1, items);
    // The lead byte, then the item: time form 0xC0 (byte 1 bits 6-7) with
    // the three bytes 0xFF before the time and date codes.
    ASSERT_GT(series.size(), 6u);
    EXPECT_EQ(1, series[0]);
    EXPECT_EQ(0xC0u, static_cast<unsigned char>(series[2]) & 0xC0u);
    EXPECT_EQ(std::vector<char>(3, char(0xFF)), std::vector<char>(series.begin() + 4,
                                                                  series.begin() + 7));
    std::unique_ptr<QL_Match_Packet[]> m(CQLSaveData::DecompressNsdDynMatchData(
        const_cast<char*>(series.data()), 0x10, int(series.size()), 1));
    EXPECT_EQ(mergetest::kDate, m[0].nDate);
    EXPECT_EQ(36003, m[0].nTime);
    EXPECT_EQ(101100, m[0].nPrice);
    EXPECT_EQ(1100, m[0].iVolume);
    EXPECT_EQ(111110, m[0].iTurnover);
    EXPECT_EQ(4, m[0].nMatchItems);
  }
}

// The order-queue series starts with the byte 1 once, at its first record,
// and decodes into the queues written.
TEST(TickStoreTest, OrderQueueSeriesLeadsWithOneByteOnce) {
  TickFixture f(32, 4, kRecordOrderQueues);
  QLMarketData_Packet before = {};
  QLMarketData_Packet& now = f.packet;
  QL_OrderQueue_Packet want[2] = {};
  for (int step = 0; step < 2; ++step) {
    before.OrderQueue = now.OrderQueue;
    QL_OrderQueue_Packet& q = now.OrderQueue.Order;
    q.nAskTime = 36000 + step;
    q.nAskPrice = 101100 + 100 * step;
    q.nAskOrders = 2;
    q.nAskDetail[0] = 300 + step;
    q.nAskDetail[1] = 500;
    q.nBidTime = 36000;
    q.nBidPrice = 101000;
    q.nBidOrders = 1;
    q.nBidDetail[0] = 700 - step;
    want[step] = q;
    ASSERT_EQ(1, f.tick->WriteOrderQueueData(&before, &now)) << step;
  }
  int items = 0;
  std::vector<char> series = f.Read(kTickSeriesOrderQueues, items);
  ASSERT_EQ(2, items);
  EXPECT_EQ(1, series[0]);
  std::unique_ptr<QL_OrderQueue_Packet[]> queues(
      CQLSaveData::DecompressOrderQueueData(series.data(), int(series.size()), items, 0));
  ASSERT_NE(nullptr, queues);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(0, std::memcmp(&want[i], &queues[i], sizeof want[i])) << i;
}

namespace {

// A recording store whose processor flags keep every series.
class TickStore : public CQLXSave {
 public:
  explicit TickStore(int market) {
    const QLXMarketExchangeSet set = mergetest::MarketSet(market, 2, 10);
    SetProcessorType(&set, 0, kTickStoreFlags, 0);
    const std::vector<QL_Code_Packet> codes = mergetest::Codes();
    CreateQLDynData(mergetest::kDate, codes.data(), int(codes.size()));
  }
  QLMarketData_Packet& At(int record) { return *GetMarketData(record); }
};

}  // namespace

TEST(TickStoreTest, ARecordingStoreReadsBackTicksTransactionsAndOrders) {
  TickStore store(1);
  int blocks = 0, handed = 0, capacity = 0;
  ASSERT_EQ(0, store.GetTKMemInfo(blocks, handed, capacity));
  QLMarketData_Packet in = store.At(mergetest::kShare);
  mergetest::Quote(in);
  in.nTickItems[0] = 0;
  const int prices[3] = {101000, 101200, 100900};
  for (int i = 0; i < 3; ++i) {
    in.nTime = 36000 + 3 * i;
    in.nMatch = prices[i];
    in.iVolume = 100000 + 1000 * i;
    in.iTurnover += 1000 * int64_t(prices[i]) / 10000;
    store.ProcessMarketData(&in, mergetest::kShare, in.nTime);
  }
  int items = 0;
  std::unique_ptr<QL_Tick_Packet[]> ticks(store.GetDynTickData("600000", items));
  ASSERT_NE(nullptr, ticks);
  ASSERT_EQ(3, items);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(prices[i], ticks[i].nPrice) << i;
    EXPECT_EQ(100000 + 1000 * i, ticks[i].iVolume) << i;
  }

  // The raw block, widened to carry the trading periods behind its head.
  int size = 0;
  std::unique_ptr<char[]> block(store.ReadDynSaveData("600000", kTickSeriesTicks, size, items));
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(3, items);
  EXPECT_EQ(12, block[0]);
  EXPECT_EQ(2, block[3]);

  QL_Step_Packet steps[3] = {};
  QL_Order_Packet orders[2] = {};
  for (int i = 0; i < 3; ++i) {
    steps[i].nTime = 36010 + i;
    steps[i].nPrice = 101000 + 10 * i;
    steps[i].nVolume = 100 * (i + 1);
    steps[i].nTurnover = steps[i].nVolume * 10;
  }
  for (int i = 0; i < 2; ++i) {
    orders[i].nTime = 36020;
    orders[i].nPrice = 100800 - 10 * i;
    orders[i].nVolume = 300;
    orders[i].nOrder = 77 + i;
  }
  store.ProcessStepData("600000", steps, 2);
  store.ProcessStepData("600000", steps + 2, 1);
  store.ProcessOrderData("600000", orders, 2);
  std::unique_ptr<QL_Step_Packet[]> readSteps(store.GetDynStepData("600000", items));
  ASSERT_NE(nullptr, readSteps);
  ASSERT_EQ(3, items);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(steps[i].nPrice, readSteps[i].nPrice) << i;
    EXPECT_EQ(steps[i].nVolume, readSteps[i].nVolume) << i;
    EXPECT_EQ(steps[i].nTime, readSteps[i].nTime & kSecondsMask) << i;
  }
  std::unique_ptr<QL_Order_Packet[]> readOrders(store.GetDynOrderData("600000", items));
  ASSERT_NE(nullptr, readOrders);
  ASSERT_EQ(2, items);
  EXPECT_EQ(78, readOrders[1].nOrder);
  EXPECT_EQ(0, std::memcmp(&steps[2], &store.At(mergetest::kShare).Step, sizeof steps[2]));
  EXPECT_EQ(nullptr, store.GetDynStepData("NOSUCH", items));
  EXPECT_EQ(0, items);
}

// Hong Kong broker queues are read back from the series they are written to.
TEST(TickStoreTest, BrokerQueuesReadBackFromTheirOwnSeries) {
  TickStore store(6);
  QLMarketData_Packet in = store.At(mergetest::kShare);
  mergetest::Quote(in);
  QL_BrokerQueue_Packet& broker = in.OrderQueue.Broker;
  std::memset(&in.OrderQueue, 0, sizeof in.OrderQueue);
  broker.nAskBrokers = 2;
  broker.sAskBroker[0] = int16_t(0x8000 | 101);
  broker.sAskBroker[1] = int16_t(0x8000 | 202);
  store.ProcessMarketData(&in, mergetest::kShare, in.nTime);
  int items = 0;
  std::unique_ptr<QL_BrokerQueue_Packet[]> queues(store.GetDynBrokerQueueData("600000", items));
  ASSERT_NE(nullptr, queues);
  ASSERT_EQ(1, items);
  EXPECT_EQ(2, queues[0].nAskBrokers);
  EXPECT_EQ(int16_t(0x8000 | 202), queues[0].sAskBroker[1]);
  // Matches have a series of their own.
  std::unique_ptr<QL_Match_Packet[]> matches(store.GetDynMatchData("600000", items));
  ASSERT_NE(nullptr, matches);
  EXPECT_EQ(101000, matches[0].nPrice);
}

TEST(TickStoreTest, AClientStoreKeepsNoTickStore) {
  mergetest::Store store(1, 2, 10);
  int blocks = -1, handed = -1, capacity = -1;
  EXPECT_EQ(-1, store.GetTKMemInfo(blocks, handed, capacity));
  EXPECT_EQ(0, blocks);
  int items = -1;
  EXPECT_EQ(nullptr, store.GetDynTickData("600000", items));
  EXPECT_EQ(0, items);
}
