// One long record stream, built with the encoders as a server sends it (a
// code table, a snapshot of every security, then a few hundred records of
// every kind), decoded the way the client core drives the decoder: appended
// chunk by chunk to a pending buffer that is decoded as far as it goes.
// Fed whole and in random chunks down to single bytes, the stream must end
// in the same store, byte for byte, after the same sequence of deliveries;
// and the store must hold what the server sent.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "QLSave/QLXUnSave.h"
#include "testpeers/marketdata/ClientSide.h"
#include "testpeers/marketdata/RecordStreamBuilder.h"

namespace {

using streamtest::StreamBuilder;

// Builds one market's record stream with StreamBuilder in BuildMarket, then feeds it to Receiver.
// Receiver wraps a CQLXUnSave created from the code table and copies each decoded delivery by
// value, so that separate runs can be compared afterwards. The first test decodes the stream in
// one call and keeps its deliveries and store Image as the reference. It then replays the same
// bytes in chunks drawn from five seeded generators with growing maximum sizes. The second test
// checks that each listed delivery kind arrives and that each security's stored fields equal the
// builder's final state. A Receiver needs the code table that BuildMarket cut before the stream,
// because the store is created from that table before any record is decoded.
constexpr int kMarket = 1;
constexpr int kDate = 20261211;
constexpr int kShares = 20;

// Holds the builder, the code-table block, and the builder indices of the three named securities
// and of the one added mid-stream. An index of -1 means the security was not assigned, and newCode
// stays -1 unless the rare branch reaches its last case.
struct Market {
  StreamBuilder builder{kMarket, 10, 0};
  std::vector<char> codeTable;
  int index = -1, future = -1, broker = -1, newCode = -1;
};

// The server's side: the code table, then the stream.
Market BuildMarket() {
  Market m;
  StreamBuilder& b = m.builder;
  // The fixed seed makes BuildMarket return the same stream on every call and every run.
  std::mt19937 rng(2026);
  streamtest::AddShares(b, kShares);
  m.index = b.AddSecurity("000001", "INDEX", 0x00);
  m.future = b.AddSecurity("IF2612", "IF", 0x70);
  m.broker = b.AddSecurity("700000", "HK", 0x10);
  // The table is taken before NewCode runs, so the security added later reaches the receiver only
  // through the stream.
  m.codeTable = b.CodeTableBlock(kDate);

  // Each security opens its book with its own base value, 100000 + 1000 * index (index 3 gives
  // 103000), and is sent as a snapshot before any change.
  for (int i = 0; i < b.Count(); ++i) {
    streamtest::OpenBook(b.At(i).now, kDate, 34200, 100000 + 1000 * i);
    b.Snapshot(i);
  }
  b.SnapshotTime(kDate, 34200);
  int rare = 0;
  // Each of the 400 steps picks a random share and one of 12 branches. Branches 0-2 (a quarter)
  // trade, 3-4 move queues, 5, 6 and 10 send transactions or orders, 7 sends flags, 8 and 9 touch
  // other securities, and 11 alone falls to the rare records.
  for (int n = 0; n < 400; ++n) {
    const int share = int(rng() % kShares);
    QLMarketData_Packet& now = b.At(share).now;
    switch (rng() % 12) {
      case 0:
      case 1:
      case 2:
        streamtest::Trade(rng, now);
        b.Snapshot(share);
        break;
      case 3:  // a queue change alone
        streamtest::MoveQueue(rng, now);
        b.OrderQueue(share);
        break;
      case 4:  // a queue change with the trade that caused it
        streamtest::MoveQueue(rng, now);
        streamtest::Trade(rng, now);
        b.OrderQueue(share);
        b.Snapshot(share);
        break;
      case 5:
        // Batches hold 1 to 6 items; the share's last step and order are passed in, and the second
        // test later compares the stored Step and Order with them.
        b.Transactions(share, streamtest::SomeTransactions(rng, b.At(share).lastStep, now.nMatch,
                                                           1 + int(rng() % 6)));
        break;
      case 6:
        b.Orders(share, streamtest::SomeOrders(rng, b.At(share).lastOrder, now.nMatch,
                                               1 + int(rng() % 6)));
        break;
      case 7:
        now.chTradeFlag = char('A' + rng() % 4);
        std::snprintf(now.chFreeText, sizeof now.chFreeText, "note %u", unsigned(rng() % 100));
        b.Flags(share);
        break;
      case 8: {  // the broker queue of another security
        QL_BrokerQueue_Packet& q = b.At(m.broker).now.OrderQueue.Broker;
        // The queue holds 1 to 5 ask brokers with values 100..999 under the top bit. The memset
        // clears slots left by a longer earlier queue, so the sent queue has no stale entries.
        q.nAskBrokers = 1 + int(rng() % 5);
        std::memset(q.sAskBroker, 0, sizeof q.sAskBroker);
        for (int k = 0; k < q.nAskBrokers; ++k) {
          q.sAskBroker[k] = int16_t(0x8000 | (100 + rng() % 900));
        }
        q.nAskTime += 1;
        b.BrokerQueue(m.broker);
        break;
      }
      case 9: {
        QLMarketData_Packet& index = b.At(m.index).now;
        // The index's match shifts by -100..99 on each visit, and each index snapshot is followed
        // by a future trade in the same step.
        index.nTime += 3;
        index.nMatch += int32_t(rng() % 200) - 100;
        index.iVolume += 10000;
        index.iTurnover += 1000000;
        b.Snapshot(m.index);
        streamtest::Trade(rng, b.At(m.future).now);
        b.Snapshot(m.future);
        break;
      }
      case 10:
        b.Transactions(share, streamtest::SomeTransactions(rng, b.At(share).lastStep, now.nMatch, 1));
        b.Orders(share, streamtest::SomeOrders(rng, b.At(share).lastOrder, now.nMatch, 1));
        break;
      default:
        // rare counts visits to this branch and walks seven record kinds in turn, so each kind
        // comes once every seven visits whatever the draws.
        switch (rare++ % 7) {
          case 0:
            b.NameChange(share, "renamed " + std::to_string(n));
            break;
          case 1:
            b.MarketEvent(1 + unsigned(n) % 5);
            break;
          case 2:
            b.SnapshotTime(kDate, now.nTime);
            break;
          case 3:
            // The body is 200 + n bytes, so file records differ in length; at n = 50 it is 250
            // bytes.
            b.File("bulletin.txt", kDate, now.nTime, std::string(200 + n, 'x'));
            break;
          case 4:
            b.SkippedRecords(share);
            break;
          case 5:
            // The pre-close record goes first; ExchangeInfo then carries the new total, 1000000 +
            // n.
            b.PreClose(share, now.nPreClose);
            now.Info.Shares.iTotalShares = 1000000 + n;
            b.ExchangeInfo(share);
            break;
          default:
            // The new security is created only on the first visit; later visits trade it and
            // snapshot it.
            if (m.newCode < 0) {
              m.newCode = b.NewCode("688999", "NEW", 0x10);
              streamtest::OpenBook(b.At(m.newCode).now, kDate, 34300, 50000);
            }
            streamtest::Trade(rng, b.At(m.newCode).now);
            b.Snapshot(m.newCode);
            break;
        }
        break;
    }
  }
  b.Fillers(8);  // the last records' held-back thresholds
  return m;
}

// What one delivery said, with the stored record and the items by value.
struct Delivery {
  // Scalars copied from the feed. stored is the whole packet pMDData pointed at, and items holds
  // the pData bytes; each stays empty when its pointer is null.
  int32_t nType, nRecord, nSide, nBegin, nItems, nItemSize;
  std::string stored, items;
  // Equality includes the copied bytes, so two runs match only if each delivery saw identical
  // contents.
  bool operator==(const Delivery& o) const {
    return nType == o.nType && nRecord == o.nRecord && nSide == o.nSide && nBegin == o.nBegin &&
           nItems == o.nItems && nItemSize == o.nItemSize && stored == o.stored && items == o.items;
  }
};

// Gives the byte count behind pData. Transactions and orders are nItems records of nItemSize each,
// so 3 items of 40 bytes give 120. A file is nItemSize bytes, and any other type is read as one
// order-queue packet. The count is zero when pData is null.
size_t ItemBytes(const QLXDynData_DataFeed_Packet& p) {
  if (!p.pData) return 0;
  switch (p.nType) {
    case DFTYPE_TRANSACTION:
    case DFTYPE_ORDER:
      return size_t(p.nItems) * size_t(p.nItemSize);
    case DFTYPE_FILE:
      return size_t(p.nItemSize);
    default:
      return sizeof(QL_OrderQueue_Packet);
  }
}

class Receiver {
 public:
  // Configures the store for market kMarket at data level 2 with depth 10, then decompresses the
  // code table and creates the day's store from it. The unique_ptr frees the returned array with
  // delete[] when the constructor ends.
  explicit Receiver(const std::vector<char>& codeTable) {
    QLXMarketExchangeSet set;
    std::memset(&set, 0, sizeof set);
    std::memcpy(set.chMarket, "SH", 3);
    set.nMarketID = kMarket;
    set.nDataLevel = 2;
    set.nAskBidDeeps = 10;
    store_.SetProcessorType(&set, 2, 0, 0);
    std::vector<char> block(codeTable);
    int count = 0;
    std::unique_ptr<QL_Code_Packet[]> codes(
        store_.DecompressCodeTable(block.data(), int(block.size()), count));
    EXPECT_GT(count, 0);
    EXPECT_EQ(store_.CreateQLDynData(kDate, codes.get(), count), 0);
  }

  // Appends a chunk and decodes as far as it goes, as the data thread does.
  void Receive(const char* p, size_t n) {
    // Bytes left undecoded by earlier calls stay in front, so a record split across chunks is
    // completed by this append.
    pending_.insert(pending_.end(), p, p + n);
    // Everything is copied at delivery time, so a delivery keeps what it pointed at then, whatever
    // later records do to that memory.
    const auto record = [this](const QLXDynData_DataFeed_Packet& feed) {
      Delivery d = {feed.nType, feed.nRecord, feed.nSide, feed.nBegin, feed.nItems,
                    feed.nItemSize, std::string(), std::string()};
      if (feed.pMDData) {
        d.stored.assign(reinterpret_cast<const char*>(feed.pMDData), sizeof *feed.pMDData);
      }
      d.items.assign(static_cast<const char*>(feed.pData), ItemBytes(feed));
      deliveries_.push_back(std::move(d));
    };
    // A negative return counts as an error; both tests require zero, so a failure in any chunk
    // fails them.
    if (streamtest::DecodePending(store_, pending_, record) < 0) errors_++;
  }

  // The store's bytes: head (its random break-point id aside), every packet
  // up to the slot after the last security, the code table.
  std::string Image() {
    std::string image;
    QLMarketData_Head head = *store_.GetMarketDataHead();
    head.nBreakPointID = 0;
    image.append(reinterpret_cast<const char*>(&head), sizeof head);
    // Records are numbered from 1, so with nItems of 5 the loop copies records 1 through 7.
    for (int r = 1; r <= head.nItems + 2; ++r) {
      image.append(reinterpret_cast<const char*>(store_.GetMarketData(r)),
                   sizeof(QLMarketData_Packet));
    }
    int count = 0;
    const QL_Code_Packet* codes = store_.GetCodeTable(count);
    // Appending the code table means that the security added by NewCode must also land in the
    // table identically in each run.
    image.append(reinterpret_cast<const char*>(codes), sizeof *codes * size_t(count));
    return image;
  }

  CQLXUnSave& store() { return store_; }
  const std::vector<Delivery>& deliveries() const { return deliveries_; }
  size_t pending() const { return pending_.size(); }
  int errors() const { return errors_; }

 private:
  CQLXUnSave store_;
  std::vector<char> pending_;
  std::vector<Delivery> deliveries_;
  int errors_ = 0;
};

TEST(UnSaveSplit, ChunksDoNotChangeTheResult) {
  const Market m = BuildMarket();
  const std::vector<char>& stream = m.builder.Bytes();
  ASSERT_GT(stream.size(), 10000u);

  Receiver whole(m.codeTable);
  whole.Receive(stream.data(), stream.size());
  EXPECT_EQ(whole.errors(), 0);
  EXPECT_EQ(whole.pending(), 4u);  // two fillers wait for a fifth byte
  ASSERT_GT(whole.deliveries().size(), 400u);
  const std::string image = whole.Image();

  struct Split {
    unsigned seed;
    size_t maxChunk;
  };
  // Chunk sizes are drawn from 1..maxChunk: maxChunk 1 feeds single bytes, and 5000 feeds a few
  // large pieces.
  for (const Split& split : {Split{0, 1}, Split{1, 3}, Split{2, 17}, Split{3, 300}, Split{4, 5000}}) {
    std::mt19937 rng(split.seed);
    Receiver chunked(m.codeTable);
    for (size_t pos = 0; pos < stream.size();) {
      // min clips the final chunk to what remains, so pos ends exactly at stream.size().
      const size_t n = std::min(stream.size() - pos, 1 + rng() % split.maxChunk);
      chunked.Receive(stream.data() + pos, n);
      pos += n;
    }
    EXPECT_EQ(chunked.errors(), 0) << split.maxChunk;
    EXPECT_EQ(chunked.pending(), 4u) << split.maxChunk;
    ASSERT_EQ(chunked.deliveries().size(), whole.deliveries().size()) << split.maxChunk;
    // Deliveries are compared in order, so the message names the first one that differs.
    for (size_t i = 0; i < whole.deliveries().size(); ++i) {
      ASSERT_TRUE(chunked.deliveries()[i] == whole.deliveries()[i])
          << "delivery " << i << " of chunks up to " << split.maxChunk;
    }
    // The image must also match, which catches store state that no delivery showed.
    EXPECT_TRUE(chunked.Image() == image) << split.maxChunk;
  }
}

TEST(UnSaveSplit, StoreHoldsWhatTheServerSent) {
  Market m = BuildMarket();
  Receiver receiver(m.codeTable);
  receiver.Receive(m.builder.Bytes().data(), m.builder.Bytes().size());
  ASSERT_EQ(receiver.errors(), 0);

  // The array is indexed by nType, so every delivered type must be below 14.
  int kinds[14] = {};
  for (const Delivery& d : receiver.deliveries()) kinds[d.nType]++;
  for (int kind : {DFTYPE_MARKETDATA, DFTYPE_ORDERQUEUE, DFTYPE_TRANSACTION, DFTYPE_ORDER,
                   DFTYPE_NEWCODE, DFTYPE_NAMECHANGE, DFTYPE_MARKETEVENT, DFTYPE_SNAPSHOTTIME,
                   DFTYPE_FILE}) {
    EXPECT_GT(kinds[kind], 0) << kind;
  }
  // BuildMarket's case 4 sends a queue record directly followed by the same share's snapshot. Here
  // at least one market-data delivery must carry a nonzero nSide.
  int paired = 0;
  for (const Delivery& d : receiver.deliveries()) {
    if (d.nType == DFTYPE_MARKETDATA && d.nSide != 0) ++paired;
  }
  EXPECT_GT(paired, 0);

  // Each change in BuildMarket was also sent, so the builder's last state is the expected value.
  // The lookup by code also finds the security added by NewCode.
  for (int i = 0; i < m.builder.Count(); ++i) {
    if (i == m.index) continue;  // the index rules keep their own values
    const QLMarketData_Packet& sent = m.builder.At(i).now;
    const QLMarketData_Packet* stored = receiver.store().GetMarketData(sent.chCode);
    ASSERT_NE(stored, nullptr) << sent.chCode;
    EXPECT_EQ(stored->nTime, sent.nTime) << sent.chCode;
    EXPECT_EQ(stored->nMatch, sent.nMatch) << sent.chCode;
    EXPECT_EQ(stored->iVolume, sent.iVolume) << sent.chCode;
    EXPECT_EQ(stored->iTurnover, sent.iTurnover) << sent.chCode;
    EXPECT_EQ(stored->nHigh, sent.nHigh) << sent.chCode;
    EXPECT_EQ(std::memcmp(stored->ABData.Sec.nAskPrice, sent.ABData.Sec.nAskPrice, 80), 0)
        << sent.chCode;
    EXPECT_EQ(std::memcmp(stored->ABData.Sec.iAskVol, sent.ABData.Sec.iAskVol, 160), 0)
        << sent.chCode;
    EXPECT_EQ(std::memcmp(&stored->OrderQueue, &sent.OrderQueue, sizeof sent.OrderQueue), 0)
        << sent.chCode;
    EXPECT_EQ(stored->chTradeFlag, sent.chTradeFlag) << sent.chCode;
    // nTickItems slots 3 and 5 must equal the builder's steps and orders counts for the security.
    EXPECT_EQ(stored->nTickItems[3], m.builder.At(i).steps) << sent.chCode;
    EXPECT_EQ(stored->nTickItems[5], m.builder.At(i).orders) << sent.chCode;
    EXPECT_EQ(stored->Step.nPrice, m.builder.At(i).lastStep.nPrice) << sent.chCode;
    EXPECT_EQ(stored->Order.nOrder, m.builder.At(i).lastOrder.nOrder) << sent.chCode;
    EXPECT_STREQ(stored->chName, sent.chName) << sent.chCode;
  }
}

}  // namespace
