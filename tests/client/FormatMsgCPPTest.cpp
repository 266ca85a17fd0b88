// The callback formatter against records written by hand from the public
// record tables: every field of every record type, the code information
// cache, the cuts of the code texts, the exact turnover, the order-queue
// sides, batches larger than the record buffer, and the system messages.
#include "client/FormatMsgCPP.h"

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "client/ClientTexts.h"
#include "tests/client/CallbackRecorder.h"
#include "tests/client/ExpectedRecords.h"
#include "tests/client/FormatterFixtures.h"

namespace {

using namespace fixtures;

// Every message head must carry this value as nConnectionID; the test of system messages with a
// body also expects the connect result's nConnectionID to be 42, so that record takes its id from
// the formatter's SetConID.
constexpr uint32_t kConnectionID = 42;

// Names the first byte at which two records differ (its offset in the
// public layout).
template <typename T>
void ExpectSameRecord(const T& actual, const T& expected) {
  // The comparison covers all sizeof(T) bytes, padding included. It holds only because the
  // expected records come from expected::Zeroed, which clears every byte with memset before the
  // fields are set.
  const unsigned char* a = reinterpret_cast<const unsigned char*>(&actual);
  const unsigned char* e = reinterpret_cast<const unsigned char*>(&expected);
  for (size_t i = 0; i < sizeof(T); ++i) {
    if (a[i] != e[i]) {
      // Only the first differing byte is reported, then the loop stops. Its index is the offset in
      // the public layout: in the transaction layout, 84 would point at nTurnover.
      ADD_FAILURE() << "first difference at byte " << i << ": " << int(a[i]) << ", expected "
                    << int(e[i]);
      return;
    }
  }
}

// Collects the WARNING lines logged while it is installed.
class WarningSink : public google::LogSink {
 public:
  // Registration lasts for the sink's lifetime, so a sink declared in a test body collects only
  // what is logged between its declaration and the end of that scope.
  WarningSink() { google::AddLogSink(this); }
  ~WarningSink() override { google::RemoveLogSink(this); }
  using google::LogSink::send;
  void send(google::LogSeverity severity, const char*, const char*, int,
            const google::LogMessageTime&, const char* message, size_t length) override {
    // Only GLOG_WARNING lines are kept, each as exactly length bytes from message. They are
    // appended in the order they are logged.
    if (severity == google::GLOG_WARNING) lines.emplace_back(message, length);
  }
  std::vector<std::string> lines;
};

class FormatMsgCPPTest : public testing::Test {
 protected:
  // The recorder's static callbacks receive &recorder as their user pointer, which ExpectDataHead
  // checks as m.handle. The code table is dated kTableDate, which is the date a record takes when
  // its stamp has no date.
  FormatMsgCPPTest()
      : formatter(CallbackRecorder::OnData, CallbackRecorder::OnSys, &recorder),
        market(ShMarket()),
        marketCode("SH"),
        table(DatedCodeTable("SH-2-0", kTableDate)) {
    // The id is set before any message is formatted, so every delivered head can be checked
    // against kConnectionID.
    formatter.SetConID(kConnectionID);
  }
  // The constructor cannot stop a test, so a null table is caught here before any test body
  // dereferences it.
  void SetUp() override { ASSERT_NE(table, nullptr); }

  // The one data message delivered so far, checked against its head.
  template <typename T>
  const DeliveredMsg& OnlyMessage(QLX_MSG_ID id) {
    // This is an EXPECT rather than an ASSERT, so a wrong count is reported and the first message
    // is still examined.
    EXPECT_EQ(recorder.data.size(), 1u);
    const DeliveredMsg& m = recorder.data.at(0);
    // The item size passed is sizeof(T), so the head must say nDataLen = nItemCount x sizeof(T).
    // For one QLX_TRANSACTION of 110 bytes that is 110.
    ExpectDataHead(m, id, int(sizeof(T)));
    return m;
  }

  // The only message holds one snapshot record, the expected one pointing to
  // its security's code information in the table.
  template <typename T>
  void ExpectOnlySnapshot(QLX_MSG_ID id, T expectedRecord) {
    const DeliveredMsg& m = OnlyMessage<T>(id);
    ASSERT_EQ(m.Count(), 1);
    // Entry 7 of the table is the security's code information, built by the first snapshot. The
    // expected record points there because the hand-written records leave pCodeInfo null. The
    // unary plus hands gtest the pointer's value rather than a reference to the field.
    expectedRecord.pCodeInfo = table->GetCodeInfo(7);
    ASSERT_NE(+expectedRecord.pCodeInfo, nullptr);
    ExpectSameRecord(m.At<T>(0), expectedRecord);
  }

  // These head fields are fixed for every data message. Only nMsgID, the counts and the time mark
  // vary, and the time mark is only range-checked because it comes from the clock.
  void ExpectDataHead(const DeliveredMsg& m, QLX_MSG_ID id, int itemSize) {
    EXPECT_EQ(m.handle, &recorder);
    EXPECT_EQ(m.nFlags, 0x6001);
    EXPECT_EQ(m.nMsgID, id);
    EXPECT_EQ(m.nDataLen, m.nItemCount * itemSize);
    EXPECT_GE(m.nTimeMark, 0);  // a UTC time of day HHMMSSmmm
    EXPECT_LT(m.nTimeMark, 240000000);
    EXPECT_EQ(m.nReserved, 0);
    EXPECT_EQ(m.nConnectionID, int32_t(kConnectionID));
    EXPECT_EQ(m.nHeadSize, 12);
    EXPECT_EQ(m.nItemSize, itemSize);
  }

  // The trades become one transaction packet for the given security, formatted with market code
  // "SH" against the shared table.
  void FormatTrades(const QLMarketData_Packet& security, std::vector<QL_Step_Packet>& trades) {
    formatter.FormatTransactionData(TradesPacket(security, trades), marketCode, table);
  }

  CallbackRecorder recorder;
  FormatMsgCPP formatter;
  _MarketInfo market;
  std::string marketCode;
  std::shared_ptr<CodeTable> table;
};

TEST_F(FormatMsgCPPTest, MarketDataRecord) {
  const QLMarketData_Packet security = ShareRecord();
  DayTimeInInt stamp = Stamp(20240105, 93000500);
  formatter.FormatMarketData(Packet(security, DFTYPE_MARKETDATA), market, table, stamp);
  // The snapshot must be the one message and match expected::MarketData. The table's code
  // information is then compared on its own, since building it is a side effect of formatting.
  ExpectOnlySnapshot(MSG_DATA_MARKET, expected::MarketData());
  const QLX_CODE_INFO* info = table->GetCodeInfo(7);
  ASSERT_NE(info, nullptr);
  ExpectSameRecord(*info, expected::ShareInfo());
}

TEST_F(FormatMsgCPPTest, ClassDecidesIopvAndYield) {
  struct Case {
    int nType;
    int32_t iopv, yield;
  };
  // Each security class is traced with the same extra data. 0x20 puts 22 into nIOPV, 0x30 puts 22
  // into nYieldToMaturity, and 0x10 and 0x80 leave both 0.
  const Case cases[] = {{0x10, 0, 0}, {0x20, 22, 0}, {0x30, 0, 22}, {0x80, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nType);
    // The recorder is cleared per case, so OnlyMessage sees just this case's snapshot.
    recorder.data.clear();
    const QLMarketData_Packet security = ShareRecord(c.nType);
    DayTimeInInt stamp = Stamp(20240105, 93000500);
    formatter.FormatMarketData(Packet(security, DFTYPE_MARKETDATA), market, table, stamp);
    const QLX_MARKET_DATA r = OnlyMessage<QLX_MARKET_DATA>(MSG_DATA_MARKET).At<QLX_MARKET_DATA>(0);
    EXPECT_EQ(+r.nIOPV, c.iopv);
    EXPECT_EQ(+r.nYieldToMaturity, c.yield);
    EXPECT_EQ(+r.nSyl1, 11);  // the first two extra-data words, whatever the class
    EXPECT_EQ(+r.nSyl2, 22);
  }
}

TEST_F(FormatMsgCPPTest, StampWithoutDateTakesTheTableDate) {
  const QLMarketData_Packet security = ShareRecord();
  // A stamp date of 0 makes both nActionDay and nTradingDay fall back to the table's date.
  DayTimeInInt stamp = Stamp(0, 93000500);
  formatter.FormatMarketData(Packet(security, DFTYPE_MARKETDATA), market, table, stamp);
  const QLX_MARKET_DATA r = OnlyMessage<QLX_MARKET_DATA>(MSG_DATA_MARKET).At<QLX_MARKET_DATA>(0);
  EXPECT_EQ(+r.nActionDay, kTableDate);
  EXPECT_EQ(+r.nTradingDay, kTableDate);
}

TEST_F(FormatMsgCPPTest, FutureDataRecord) {
  const QLMarketData_Packet security = FutureRecord();
  DayTimeInInt stamp = Stamp(20240105, 93100000);
  formatter.FormatFutureData(Packet(security, DFTYPE_MARKETDATA), market, table, stamp);
  ExpectOnlySnapshot(MSG_DATA_FUTURE, expected::FutureData());
}

TEST_F(FormatMsgCPPTest, OptionCodeInfoCarriesTheTerms) {
  const QLMarketData_Packet security = OptionRecord();
  DayTimeInInt stamp = Stamp(20240105, 93100000);
  // The option goes through FormatFutureData like a plain future. Only its code information
  // differs, carrying the contract, underlying, type flags, multiplier, exercise price and the
  // four dates of expected::OptionInfo.
  formatter.FormatFutureData(Packet(security, DFTYPE_MARKETDATA), market, table, stamp);

  const QLX_CODE_INFO e = expected::OptionInfo();
  const QLX_FUTURE_DATA r = OnlyMessage<QLX_FUTURE_DATA>(MSG_DATA_FUTURE).At<QLX_FUTURE_DATA>(0);
  ASSERT_NE(+r.pCodeInfo, nullptr);
  ExpectSameRecord(*r.pCodeInfo, e);
}

TEST_F(FormatMsgCPPTest, IndexDataRecord) {
  const QLMarketData_Packet security = IndexRecord();
  DayTimeInInt stamp = Stamp(0, 150003000);
  formatter.FormatIndexData(Packet(security, DFTYPE_MARKETDATA), market, table, stamp);
  ExpectOnlySnapshot(MSG_DATA_INDEX, expected::IndexData());
}

TEST_F(FormatMsgCPPTest, CodesAreCutToThirtyCharactersAndToThirtyOneInIndexRecords) {
  // The stored code fills all 32 bytes of chCode, without a NUL.
  const QLMarketData_Packet share = LongCodeRecord(0x10);
  const QLMarketData_Packet index = LongCodeRecord(0x00);
  DayTimeInInt stamp = Stamp(20240105, 93000500);
  formatter.FormatMarketData(Packet(share, DFTYPE_MARKETDATA), market, table, stamp);
  std::vector<QL_Step_Packet> trades = Trades();
  FormatTrades(share, trades);
  formatter.FormatIndexData(Packet(index, DFTYPE_MARKETDATA), market, table, stamp);
  // The messages arrive in call order: the snapshot at 0, the trade batch at 1 and the index
  // snapshot at 2.
  ASSERT_EQ(recorder.data.size(), 3u);

  const QLX_MARKET_DATA marketRecord = recorder.data[0].At<QLX_MARKET_DATA>(0);
  EXPECT_STREQ(marketRecord.szKoraCode, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
  EXPECT_STREQ(marketRecord.szCode, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
  const QLX_TRANSACTION trade = recorder.data[1].At<QLX_TRANSACTION>(0);
  EXPECT_STREQ(trade.szKoraCode, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
  EXPECT_STREQ(trade.szCode, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
  const QLX_INDEX_DATA indexRecord = recorder.data[2].At<QLX_INDEX_DATA>(0);
  EXPECT_STREQ(indexRecord.szKoraCode, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
  EXPECT_STREQ(indexRecord.szCode, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
  // The code information keeps 31 characters even though the snapshot's own code fields hold only
  // 30.
  EXPECT_STREQ(marketRecord.pCodeInfo->chCode, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
}

TEST_F(FormatMsgCPPTest, CodeInfoIsBuiltByTheFirstSnapshotAndSharedAfterIt) {
  const QLMarketData_Packet security = ShareRecord();
  std::vector<QL_Step_Packet> trades = Trades();
  DayTimeInInt stamp = Stamp(20240105, 93000500);
  // This batch is formatted before any snapshot, so its records carry a null pCodeInfo (checked at
  // index 0).
  FormatTrades(security, trades);  // before any snapshot: no information
  formatter.FormatMarketData(Packet(security, DFTYPE_MARKETDATA), market, table, stamp);
  // A second snapshot of the same security must reuse the information the first one built, not
  // build another. The pointer in message 2 is compared with message 1's.
  formatter.FormatMarketData(Packet(security, DFTYPE_MARKETDATA), market, table, stamp);
  FormatTrades(security, trades);
  ASSERT_EQ(recorder.data.size(), 4u);

  EXPECT_EQ(+recorder.data[0].At<QLX_TRANSACTION>(0).pCodeInfo, nullptr);
  const QLX_CODE_INFO* info = recorder.data[1].At<QLX_MARKET_DATA>(0).pCodeInfo;
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info, table->GetCodeInfo(7));
  EXPECT_EQ(+recorder.data[2].At<QLX_MARKET_DATA>(0).pCodeInfo, info);
  // All three transactions of the later batch point to the same information entry.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(+recorder.data[3].At<QLX_TRANSACTION>(i).pCodeInfo, info);
  ExpectSameRecord(*info, expected::ShareInfo());
}

TEST_F(FormatMsgCPPTest, TransactionRecordBytes) {
  std::vector<QL_Step_Packet> trades = {Trades()[0]};
  FormatTrades(ShareRecord(), trades);
  const DeliveredMsg& m = OnlyMessage<QLX_TRANSACTION>(MSG_DATA_TRANSACTION);
  ASSERT_EQ(m.Count(), 1);
  // These are 110 bytes with nothing between fields: the two chars at 92 and 93 are followed
  // directly by nAskOrder at 94. The pointer fills the last 8 bytes, and multi-byte values are
  // little-endian, e.g. 0x40, 0xE2, 0x01 is 123456.
  const unsigned char bytes[110] = {
      '6', '0', '0', '0', '0', '0', '.', 'S', 'H', 0, 0, 0, 0, 0, 0, 0,  // szKoraCode
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                    // (32 bytes)
      '6', '0', '0', '0', '0', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,        // szCode
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                    // (32 bytes)
      0xE8, 0xD6, 0x34, 0x01,  // 64 nActionDay 20240104: the table's date
      0x22, 0x16, 0x8B, 0x05,  // 68 nTime 93001250: low 17 bits 34201 s, 250 ms
      0x28, 0x00, 0x00, 0x00,  // 72 nIndex 40: nBegin + 0
      0x40, 0xE2, 0x01, 0x00,  // 76 nPrice 123456
      0x2C, 0x01, 0x00, 0x00,  // 80 nVolume 300
      0x77, 0x0E, 0x00, 0x00,  // 84 nTurnover 3703 = 300 x 123456 / 10000, truncated
      0x42, 0x00, 0x00, 0x00,  // 88 nBSFlag 'B': trade flag 1
      '0',                     // 92 chOrderKind
      'F',                     // 93 chFunctionCode
      0xF5, 0x01, 0x00, 0x00,  // 94 nAskOrder 501
      0xF6, 0x01, 0x00, 0x00,  // 98 nBidOrder 502
      0, 0, 0, 0, 0, 0, 0, 0,  // 102 pCodeInfo: null before the first snapshot
  };
  // Comparing raw bytes checks the layout offsets as well as the values, which a field-by-field
  // comparison would not.
  EXPECT_EQ(std::memcmp(m.body.data(), bytes, sizeof bytes), 0);
}

TEST_F(FormatMsgCPPTest, TransactionFields) {
  std::vector<QL_Step_Packet> trades = Trades();
  FormatTrades(ShareRecord(), trades);
  const DeliveredMsg& m = OnlyMessage<QLX_TRANSACTION>(MSG_DATA_TRANSACTION);
  ASSERT_EQ(m.Count(), 3);
  const std::vector<QLX_TRANSACTION> e = expected::Transactions();
  for (int i = 0; i < 3; ++i) ExpectSameRecord(m.At<QLX_TRANSACTION>(i), e[size_t(i)]);
}

TEST_F(FormatMsgCPPTest, TurnoverIsExactTruncatedAndSaturated) {
  struct Case {
    int32_t volume, price, turnover;
  };
  // Worked numbers: 300 x 123456 = 37,036,800, and / 10000 gives 3703.68, which becomes 3703. 1 x
  // 9999 gives 0.9999, which becomes 0. 2e9 x 2e9 / 10000 = 4e14, which is past INT32_MAX and so
  // clamps to it, or to INT32_MIN when negative. INT32_MAX x 10000 / 10000 comes back to INT32_MAX
  // exactly.
  const Case cases[] = {
      {300, 123456, 3703},                  // 3703.68
      {100, 11600, 116},                    // 1.16 has no exact double: still 116
      {1000, 123400, 12340},
      {1, 9999, 0},
      {-300, 123456, -3703},                // toward zero
      {2000000000, 2000000000, INT32_MAX},  // 4 x 10^14: saturated
      {-2000000000, 2000000000, INT32_MIN},
      {INT32_MAX, 10000, INT32_MAX},        // exactly the volume
  };
  std::vector<QL_Step_Packet> trades;
  // All cases go into one batch, so they come back as one message whose items are in case order
  // and indexed like cases.
  for (const Case& c : cases) trades.push_back(Trade(0, 0, c.price, c.volume, 0, 0, 0, 0, 0));
  FormatTrades(ShareRecord(), trades);
  const DeliveredMsg& m = OnlyMessage<QLX_TRANSACTION>(MSG_DATA_TRANSACTION);
  ASSERT_EQ(m.Count(), int(trades.size()));
  for (int i = 0; i < m.Count(); ++i) {
    EXPECT_EQ(+m.At<QLX_TRANSACTION>(i).nTurnover, cases[i].turnover)
        << cases[i].volume << " x " << cases[i].price;
  }
}

TEST_F(FormatMsgCPPTest, OrderRecord) {
  const QLMarketData_Packet security = ShareRecord();
  QL_Order_Packet order = Order();
  formatter.FormatOrderData(
      Packet(security, DFTYPE_ORDER, &order, 1, sizeof order), marketCode, table);
  const DeliveredMsg& m = OnlyMessage<QLX_ORDER>(MSG_DATA_ORDER);
  ASSERT_EQ(m.Count(), 1);
  // No snapshot has been formatted in this fixture, so pCodeInfo stays null, as in
  // expected::Order.
  const QLX_ORDER e = expected::Order();  // no snapshot yet: no code information
  ExpectSameRecord(m.At<QLX_ORDER>(0), e);
}

TEST_F(FormatMsgCPPTest, OrderQueueRecordsBySide) {
  struct Case {
    int nSide;
    bool fromItem;  // the record's item, or the security's stored queue
    std::vector<char> sides;
  };
  // nSide 0 gives no record, 1 the ask side, 2 the bid side and 3 both, ask first. The cases with
  // fromItem false pass no item (null, count 0), so the queue stored in the security record is
  // used instead.
  const Case cases[] = {{0, true, {}},          {1, true, {'A'}},      {2, true, {'B'}},
                        {3, true, {'A', 'B'}},  {3, false, {'A', 'B'}}, {2, false, {'B'}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "nSide " << c.nSide << (c.fromItem ? " item" : " stored"));
    recorder.data.clear();
    QLMarketData_Packet security = ShareRecord();
    QL_OrderQueue_Packet item = Queue();
    if (!c.fromItem) security.OrderQueue.Order = Queue();
    QLXDynData_DataFeed_Packet p =
        Packet(security, DFTYPE_ORDERQUEUE, c.fromItem ? &item : nullptr, c.fromItem ? 1 : 0,
               c.fromItem ? int(sizeof item) : 0);
    p.nSide = c.nSide;
    formatter.FormatOrderQueueData(p, marketCode, table);
    const DeliveredMsg& m = OnlyMessage<QLX_ORDER_QUEUE>(MSG_DATA_ORDERQUEUE);
    ASSERT_EQ(m.Count(), int(c.sides.size()));
    for (int i = 0; i < m.Count(); ++i) {
      // The expected side is looked up per position, which also checks that the ask record comes
      // before the bid record.
      ExpectSameRecord(m.At<QLX_ORDER_QUEUE>(i),
                       c.sides[i] == 'A' ? expected::AskSide() : expected::BidSide());
    }
  }
}

TEST_F(FormatMsgCPPTest, NegativeAskCountIsLoggedAndListsNoVolumes) {
  const QLMarketData_Packet security = ShareRecord();
  QL_OrderQueue_Packet item = Queue();
  // A negative ask count is still copied to nOrders, but no volumes are listed: nABItems becomes 0
  // and every nABVolume is 0.
  item.nAskOrders = -1;
  QLXDynData_DataFeed_Packet p = Packet(security, DFTYPE_ORDERQUEUE, &item, 1, sizeof item);
  p.nSide = 1;
  // The sink is installed just before the call, so exactly one warning is expected: the fixed text
  // followed by the count "-1".
  WarningSink warnings;
  formatter.FormatOrderQueueData(p, marketCode, table);
  ASSERT_EQ(warnings.lines.size(), 1u);
  EXPECT_EQ(warnings.lines[0], std::string(gbk::kNegativeAskOrders) + "-1");

  QLX_ORDER_QUEUE e = expected::AskSide();
  e.nOrders = -1;
  e.nABItems = 0;
  std::memset(e.nABVolume, 0, sizeof e.nABVolume);
  ExpectSameRecord(OnlyMessage<QLX_ORDER_QUEUE>(MSG_DATA_ORDERQUEUE).At<QLX_ORDER_QUEUE>(0), e);
}

TEST_F(FormatMsgCPPTest, BBQTransactionRecord) {
  const QLMarketData_Packet security = BBQQuoteRecord();
  std::string bbq = "BBQ";
  QL_Step_Packet item = BBQTrade();
  // BBQ transactions are formatted with the "BBQ" market code and the date argument kBBQDate
  // instead of a table. Each field's source is traced in expected::BBQTransaction.
  formatter.FormatBBQTransactionData(
      Packet(security, DFTYPE_TRANSACTION, &item, 1, sizeof item), bbq, kBBQDate);
  const DeliveredMsg& m = OnlyMessage<QLX_BBQTRANSACTION_DATA>(MSG_DATA_BBQTRANSACTION);
  ASSERT_EQ(m.Count(), 1);
  const QLX_BBQTRANSACTION_DATA e = expected::BBQTransaction();
  ExpectSameRecord(m.At<QLX_BBQTRANSACTION_DATA>(0), e);
}

TEST_F(FormatMsgCPPTest, BBQBidRecord) {
  const QLMarketData_Packet security = BBQQuoteRecord();
  std::string bbq = "BBQ";
  formatter.FormatBBQBidData(&security, bbq, kBBQDate);
  const DeliveredMsg& m = OnlyMessage<QLX_BBQBID_DATA>(MSG_DATA_BBQBID);
  ASSERT_EQ(m.Count(), 1);
  const QLX_BBQBID_DATA e = expected::BBQBid();
  ExpectSameRecord(m.At<QLX_BBQBID_DATA>(0), e);

  QLMarketData_Packet dated = BBQQuoteRecord();
  // A stored date that is not zero wins over the date argument. A stored date of 0, as in the
  // first half, takes kBBQDate.
  dated.nDate = 20240105;
  recorder.data.clear();
  formatter.FormatBBQBidData(&dated, bbq, kBBQDate);
  EXPECT_EQ(+OnlyMessage<QLX_BBQBID_DATA>(MSG_DATA_BBQBID).At<QLX_BBQBID_DATA>(0).nActionDay,
            20240105);
}

// Item arrays beyond the 1 MiB record buffer: several messages of at most
// 9,532 transactions, 11,155 orders or 19,784 BBQ transactions, never a
// write past the buffer (ASan watches its exact size).
TEST_F(FormatMsgCPPTest, LargeBatchesAreSplitAtTheBufferSize) {
  struct Case {
    const char* kind;
    int count;
    std::vector<int> messages;
  };
  // The limits follow from the 1 MiB buffer: 9532 x 110 = 1,048,520 bytes fits, while 9533 x 110 =
  // 1,048,630 does not. One past a limit gives a full message plus one item; exactly twice a limit
  // gives two full messages and no empty third; a count of 0 still gives one message with no
  // items.
  const Case cases[] = {{"transactions", 9533, {9532, 1}},
                        {"transactions", 2 * 9532, {9532, 9532}},
                        {"transactions", 0, {0}},
                        {"orders", 11156, {11155, 1}},
                        {"bbq", 19785, {19784, 1}}};
  const QLMarketData_Packet security = ShareRecord();
  std::string bbq = "BBQ";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.count);
    recorder.data.clear();
    const std::string kind = c.kind;
    if (kind == "orders") {
      std::vector<QL_Order_Packet> orders(size_t(c.count), Order());
      formatter.FormatOrderData(
          Packet(security, DFTYPE_ORDER, orders.data(), c.count, sizeof(QL_Order_Packet)),
          marketCode, table);
    } else {
      std::vector<QL_Step_Packet> trades(size_t(c.count), Trades()[0]);
      // Each trade's nAskOrder is set to its position, so the last item of each message shows that
      // the split kept the original order.
      for (int i = 0; i < c.count; ++i) trades[size_t(i)].nAskOrder = i;
      QLXDynData_DataFeed_Packet p =
          Packet(security, DFTYPE_TRANSACTION, c.count != 0 ? trades.data() : nullptr, c.count,
                 sizeof(QL_Step_Packet));
      // With nBegin 1000, each message's first nIndex must be 1000 plus the items before it. In
      // the 9533 case the second message starts at 10532.
      p.nBegin = 1000;
      if (kind == "bbq")
        formatter.FormatBBQTransactionData(p, bbq, kBBQDate);
      else
        formatter.FormatTransactionData(p, marketCode, table);
    }
    ASSERT_EQ(recorder.data.size(), c.messages.size());
    int first = 0;
    for (size_t i = 0; i < c.messages.size(); ++i) {
      const DeliveredMsg& m = recorder.data[i];
      EXPECT_EQ(m.Count(), c.messages[i]);
      // No message's data length may exceed the buffer, whatever the item type.
      EXPECT_LE(m.nDataLen, FormatMsgCPP::kRecordBufferSize);
      if (kind == "transactions" && m.Count() > 0) {  // items keep their order and numbers
        EXPECT_EQ(+m.At<QLX_TRANSACTION>(0).nIndex, 1000 + first);
        EXPECT_EQ(+m.At<QLX_TRANSACTION>(m.Count() - 1).nAskOrder, first + m.Count() - 1);
      }
      first += m.Count();
    }
  }
}

TEST_F(FormatMsgCPPTest, SystemMessagesWithoutBody) {
  formatter.NotifyDisconnect();
  formatter.NotifyeHeartBeat();
  ASSERT_EQ(recorder.sys.size(), 2u);
  const int32_t ids[] = {MSG_SYS_DISCONNECT_NETWORK, MSG_SYS_HEART_BEAT};
  for (int i = 0; i < 2; ++i) {
    const DeliveredMsg& m = recorder.sys[size_t(i)];
    EXPECT_EQ(m.nFlags, 0x6001);
    EXPECT_EQ(m.nMsgID, ids[i]);
    EXPECT_EQ(m.nDataLen, 0);
    // System messages have a time mark of 0, unlike data messages, whose mark is a time of day.
    EXPECT_EQ(m.nTimeMark, 0);
    EXPECT_EQ(m.nReserved, 0);
    EXPECT_EQ(m.nConnectionID, int32_t(kConnectionID));
    EXPECT_EQ(m.nHeadSize, 12);
    EXPECT_EQ(m.nItemCount, 0);
    EXPECT_EQ(m.nItemSize, 0);
    // oneBlock is the recorder's report that the message arrived as a single block.
    EXPECT_TRUE(m.oneBlock);
  }
  EXPECT_TRUE(recorder.data.empty());
}

// A system message with a body: one item the size of the body, in one block.
void ExpectSystemBody(const DeliveredMsg& m, int32_t id, const void* body, size_t length) {
  // The whole body counts as one item, so nItemCount is 1 and nItemSize equals nDataLen.
  EXPECT_EQ(m.nMsgID, id);
  EXPECT_EQ(m.nDataLen, int32_t(length));
  EXPECT_EQ(m.nTimeMark, 0);
  EXPECT_EQ(m.nConnectionID, int32_t(kConnectionID));
  EXPECT_EQ(m.nItemCount, 1);
  EXPECT_EQ(m.nItemSize, int32_t(length));
  EXPECT_TRUE(m.oneBlock);
  ASSERT_EQ(m.body.size(), length);
  EXPECT_EQ(std::memcmp(m.body.data(), body, length), 0);
}

TEST_F(FormatMsgCPPTest, SystemMessagesWithBody) {
  QLX_SERVER_INFO server = Server("10.0.0.8", "9100", "user", "secret");
  formatter.NotifyConnectResult(1, server);
  // The expected connect result is zeroed first, so its padding compares equal byte for byte.
  // nConnResult is the value passed, and nConnectionID is the formatter's id, not a field of the
  // server information.
  QLX_CONNECT_RESULT connect = expected::Zeroed<QLX_CONNECT_RESULT>();
  std::strcpy(connect.szIp, "10.0.0.8");
  std::strcpy(connect.szPort, "9100");
  std::strcpy(connect.szUser, "user");
  std::strcpy(connect.szPwd, "secret");
  connect.nConnResult = 1;
  connect.nConnectionID = 42;

  QLX_LOGIN_RESULT login = LoginResult();
  formatter.NotifyLoginResult(login);

  QLX_MARKET_CLOSE close = MarketClose();
  formatter.NotifyeMarketClose(close);
  formatter.NotifyPackOver(17, 3);

  ASSERT_EQ(recorder.sys.size(), 4u);
  // The lengths 176, 3336, 76 and 8 are the full record sizes compared. Pack-over carries its two
  // arguments as two int32 values, 17 then 3.
  ExpectSystemBody(recorder.sys[0], MSG_SYS_CONNECT_RESULT, &connect, 176);
  ExpectSystemBody(recorder.sys[1], MSG_SYS_LOGIN_RESULT, &login, 3336);
  ExpectSystemBody(recorder.sys[2], MSG_SYS_MARKET_CLOSE, &close, 76);
  const int32_t packOver[2] = {17, 3};
  ExpectSystemBody(recorder.sys[3], MSG_SYS_PACK_OVER, packOver, 8);
}

TEST_F(FormatMsgCPPTest, CodeTableResultReportsTheTablesReceived) {
  QLX_CODE_RESULT result = CodeTablesResult();
  // The result is passed by reference and rewritten by the call. The message carries the rewritten
  // record, not the caller's original.
  formatter.NotifyCodeTableResult(result);

  // "完成代码表接收!" in GBK with its NUL, over the start of what was there.
  const char text[] = "\xCD\xEA\xB3\xC9\xB4\xFA\xC2\xEB\xB1\xED\xBD\xD3\xCA\xD5!";
  EXPECT_EQ(std::memcmp(result.szInfo, text, sizeof text), 0);
  // The byte after the text and its NUL still holds what the fixture put there, so only the text
  // and its NUL are written.
  EXPECT_EQ(result.szInfo[sizeof text], 'x');
  ASSERT_EQ(recorder.sys.size(), 1u);
  ExpectSystemBody(recorder.sys[0], MSG_SYS_CODETABLE_RESULT, &result, 4228);
}

TEST(FormatMsgCPPNullCallbacks, BuildDataWithoutCallingAndNoSystemMessage) {
  // With null callbacks and a null handle, formatting still runs. The table's code information is
  // built even though nothing receives the message.
  FormatMsgCPP formatter(nullptr, nullptr, nullptr);
  std::shared_ptr<CodeTable> table = DatedCodeTable("SH-2-0", kTableDate);
  ASSERT_NE(table, nullptr);
  _MarketInfo market = ShMarket();
  std::string marketCode = "SH";
  const QLMarketData_Packet security = ShareRecord();
  DayTimeInInt stamp = Stamp(20240105, 93000500);
  formatter.FormatMarketData(Packet(security, DFTYPE_MARKETDATA), market, table, stamp);
  EXPECT_NE(table->GetCodeInfo(7), nullptr);  // built all the same

  QLX_CODE_RESULT result = expected::Zeroed<QLX_CODE_RESULT>();
  std::strcpy(result.szInfo, "kept");
  formatter.NotifyCodeTableResult(result);
  // Without a system callback the code-table result is left unchanged. The two notifications after
  // it run with nothing to receive them.
  EXPECT_STREQ(result.szInfo, "kept");
  formatter.NotifyDisconnect();
  formatter.NotifyPackOver(1, 0);
}

}  // namespace
