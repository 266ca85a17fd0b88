// What a handed run keeps of a decoded record is all the formatters read: a
// record formatted from the run's copy, after its stored record was
// overwritten, comes out of both formatters as it did from the stored record
// itself. Every byte of the stored record is set (where a fixture leaves one
// 0, a pattern), so that a formatter reading a part the copy leaves out
// finds another value there; each formatting has a code table of its own,
// so that the first snapshot's code information is built from the record
// each time.
#include "client/RunDelivery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/FormatMsgCPP.h"
#include "client/FormatMsgProtobuf.h"
#include "tests/client/BridgeFrames.h"
#include "tests/client/CallbackRecorder.h"
#include "tests/client/FormatterFixtures.h"

namespace {

using namespace fixtures;

// The fixture's record with each byte it leaves 0 set from a pattern: its
// texts still end where they did, and every other part holds a value.
QLMarketData_Packet EveryByteSet(const QLMarketData_Packet& fixture) {
  QLMarketData_Packet record = fixture;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&record);
  for (size_t i = 0; i < sizeof record; ++i)
    if (bytes[i] == 0) bytes[i] = static_cast<unsigned char>(0x21 + i % 93);
  // The texts end with their NUL (what follows it is never read as text).
  std::memcpy(record.chCode, fixture.chCode, sizeof record.chCode);
  std::memcpy(record.chName, fixture.chName, sizeof record.chName);
  return record;
}

enum class Items { kNone, kQueue, kTrades, kOrders };

typedef std::function<void(IFormatMsg&, const QLXDynData_DataFeed_Packet&,
                           const std::shared_ptr<CodeTable>&)>
    Format;

// The stamp of a snapshot (the formatters take it by reference).
DayTimeInInt SnapshotStamp() { return Stamp(20240105, 93000500); }

void Snapshot(IFormatMsg& f, const QLXDynData_DataFeed_Packet& p,
              const std::shared_ptr<CodeTable>& t) {
  DayTimeInInt stamp = SnapshotStamp();
  f.FormatMarketData(p, ShMarket(), t, stamp);
}
void Future(IFormatMsg& f, const QLXDynData_DataFeed_Packet& p,
            const std::shared_ptr<CodeTable>& t) {
  DayTimeInInt stamp = SnapshotStamp();
  f.FormatFutureData(p, ShMarket(), t, stamp);
}
void Index(IFormatMsg& f, const QLXDynData_DataFeed_Packet& p,
           const std::shared_ptr<CodeTable>& t) {
  DayTimeInInt stamp = SnapshotStamp();
  f.FormatIndexData(p, ShMarket(), t, stamp);
}
void OrderQueue(IFormatMsg& f, const QLXDynData_DataFeed_Packet& p,
                const std::shared_ptr<CodeTable>& t) {
  f.FormatOrderQueueData(p, "SH", t);
}
void SnapshotAndQueue(IFormatMsg& f, const QLXDynData_DataFeed_Packet& p,
                      const std::shared_ptr<CodeTable>& t) {
  Snapshot(f, p, t);
  OrderQueue(f, p, t);
}
void Transactions(IFormatMsg& f, const QLXDynData_DataFeed_Packet& p,
                  const std::shared_ptr<CodeTable>& t) {
  f.FormatTransactionData(p, "SH", t);
}
void Orders(IFormatMsg& f, const QLXDynData_DataFeed_Packet& p,
            const std::shared_ptr<CodeTable>& t) {
  f.FormatOrderData(p, "SH", t);
}

const struct Row {
  const char* name;
  QLMarketData_Packet (*fixture)();
  int type;
  int side;
  Items items;
  Format format;
} kRows[] = {
    {"a share's snapshot", [] { return ShareRecord(); }, DFTYPE_MARKETDATA, 0, Items::kNone,
     Snapshot},
    {"a future's snapshot", FutureRecord, DFTYPE_MARKETDATA, 0, Items::kNone, Future},
    {"an option's snapshot", OptionRecord, DFTYPE_MARKETDATA, 0, Items::kNone, Future},
    {"an index's snapshot", IndexRecord, DFTYPE_MARKETDATA, 0, Items::kNone, Index},
    {"a snapshot with its queue in its items", [] { return ShareRecord(); }, DFTYPE_MARKETDATA, 1,
     Items::kQueue, SnapshotAndQueue},
    {"a snapshot with its queue in the stored record", [] { return ShareRecord(); },
     DFTYPE_MARKETDATA, 2, Items::kNone, SnapshotAndQueue},
    {"an order queue in its items", [] { return ShareRecord(); }, DFTYPE_ORDERQUEUE, 1,
     Items::kQueue, OrderQueue},
    {"an order queue in the stored record", [] { return ShareRecord(); }, DFTYPE_ORDERQUEUE, 2,
     Items::kNone, OrderQueue},
    {"transactions", [] { return ShareRecord(); }, DFTYPE_TRANSACTION, 0, Items::kTrades,
     Transactions},
    {"orders", [] { return ShareRecord(); }, DFTYPE_ORDER, 0, Items::kOrders, Orders},
};

// A record's items as the decoder hands them over: an array made with array
// new, which the run releases.
void SetItems(QLXDynData_DataFeed_Packet& p, Items items) {
  switch (items) {
    case Items::kNone:
      return;
    case Items::kQueue:
      p.pData = new QL_OrderQueue_Packet[1]{Queue()};
      p.nItems = 1;
      p.nItemSize = sizeof(QL_OrderQueue_Packet);
      return;
    case Items::kTrades: {
      const std::vector<QL_Step_Packet> trades = Trades();
      QL_Step_Packet* copy = new QL_Step_Packet[trades.size()];
      std::copy(trades.begin(), trades.end(), copy);
      p.pData = copy;
      p.nItems = int(trades.size());
      p.nItemSize = sizeof(QL_Step_Packet);
      return;
    }
    case Items::kOrders:
      p.pData = new QL_Order_Packet[1]{Order()};
      p.nItems = 1;
      p.nItemSize = sizeof(QL_Order_Packet);
      return;
  }
}

// A callback message's records with each record's code-information pointer
// (its last member) replaced by what it points to.
std::string Resolved(const DeliveredMsg& m) {
  std::string out = std::to_string(m.nMsgID) + ":";
  const size_t size = size_t(m.nItemSize);
  for (int i = 0; i < m.nItemCount; ++i) {
    const char* record = m.body.data() + size_t(i) * size;
    out.append(record, size - sizeof(QLX_CODE_INFO*));
    const QLX_CODE_INFO* info;
    std::memcpy(&info, record + size - sizeof info, sizeof info);
    if (info != nullptr) out.append(reinterpret_cast<const char*>(info), sizeof *info);
  }
  return out;
}

// What both formatters make of the packet: each callback message, resolved,
// and each bridge frame. The code tables are kept for the pointers.
std::vector<std::string> BothFormatted(const Row& row, const QLXDynData_DataFeed_Packet& packet,
                                       std::vector<std::shared_ptr<CodeTable>>& tables) {
  std::vector<std::string> out;
  tables.push_back(DatedCodeTable("SH-2-0", kTableDate));
  CallbackRecorder recorder;
  FormatMsgCPP cpp(CallbackRecorder::OnData, CallbackRecorder::OnSys, &recorder);
  row.format(cpp, packet, tables.back());
  for (const DeliveredMsg& m : recorder.data) out.push_back(Resolved(m));

  tables.push_back(DatedCodeTable("SH-2-0", kTableDate));
  BlockingQueue<ByteBuff> queue;
  FormatMsgProtobuf protobuf(&queue);
  row.format(protobuf, packet, tables.back());
  while (queue.size() > 0) out.push_back(TakeFrame(queue).bytes);
  return out;
}

TEST(HandedRun, ARecordFormatsFromItsCopyAsFromTheStoredRecord) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    QLMarketData_Packet stored = EveryByteSet(row.fixture());
    QLXDynData_DataFeed_Packet decoded = Packet(stored, row.type);
    decoded.nSide = row.side;
    SetItems(decoded, row.items);
    std::vector<std::shared_ptr<CodeTable>> tables;
    const std::vector<std::string> fromStored = BothFormatted(row, decoded, tables);
    ASSERT_FALSE(fromStored.empty());

    HandedRun run;
    run.Clear();
    run.Add(decoded);  // releases the items
    EXPECT_EQ(decoded.pData, nullptr);
    // The store goes on: the security's record changes in every byte.
    std::memset(&stored, 0x5A, sizeof stored);
    ASSERT_EQ(run.records.size(), 1u);
    const std::vector<std::string> fromCopy =
        BothFormatted(row, run.Packet(run.records[0]), tables);
    ASSERT_EQ(fromCopy.size(), fromStored.size());
    for (size_t i = 0; i < fromCopy.size(); ++i)
      EXPECT_TRUE(fromCopy[i] == fromStored[i]) << "message " << i << " differs";
  }
}

// A decoded transaction record of n trades, its array made as the decoder
// makes it.
QLXDynData_DataFeed_Packet TradesOf(const QLMarketData_Packet& security, size_t n) {
  QLXDynData_DataFeed_Packet p = Packet(security, DFTYPE_TRANSACTION);
  p.pData = new QL_Step_Packet[n]();
  p.nItems = int(n);
  p.nItemSize = sizeof(QL_Step_Packet);
  return p;
}

// A run ends at its bound of item words, as at its bounds of records and
// copies; a record whose items alone pass the bound goes alone, and the
// memory it took is given back when the run is cleared for the next.
TEST(HandedRun, EndsAtItsBoundOfItemsAndGivesBackWhatAnOutsizedRecordTook) {
  // The bound as documented: 1 MiB of items, given back above 2 MiB.
  constexpr size_t kBoundBytes = size_t(1) << 20;
  const QLMarketData_Packet security = ShareRecord();
  constexpr size_t kTrades = 1000;  // 32,000 bytes a record
  const size_t recordBytes = kTrades * sizeof(QL_Step_Packet);
  HandedRun run;
  run.Clear();
  size_t records = 0;
  while (!run.Full()) {
    QLXDynData_DataFeed_Packet p = TradesOf(security, kTrades);
    run.Add(p);
    ++records;
  }
  EXPECT_EQ(records, (kBoundBytes + recordBytes - 1) / recordBytes);

  run.Clear();
  QLXDynData_DataFeed_Packet outsized =
      TradesOf(security, 3 * kBoundBytes / sizeof(QL_Step_Packet));
  run.Add(outsized);
  EXPECT_TRUE(run.Full());
  EXPECT_GE(run.items.capacity() * sizeof(uint64_t), 3 * kBoundBytes);
  run.Clear();
  EXPECT_LE(run.items.capacity() * sizeof(uint64_t), 2 * kBoundBytes);
}

}  // namespace
