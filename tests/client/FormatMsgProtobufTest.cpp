// The message formatter: every message of every record type held against the
// hand-written public records (the same values a callback application sees),
// the code information every record message carries, the frames byte for
// byte for a few messages, the system notifications, and the bridge queue's
// cap.
#include "client/FormatMsgProtobuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/BridgeQueue.h"
#include "schemas/QLXAPIMsgs.pb.h"
#include "tests/client/BridgeFrames.h"
#include "tests/client/ExpectedRecords.h"
#include "tests/client/FormatterFixtures.h"
#include "tests/client/MessageChecks.h"

namespace {

using namespace fixtures;

// Passed as the last argument of checks::ExpectCodeInfo to say whether the code information must
// also carry the option terms (ex_code_info). Only the future and option messages below pass true.
constexpr bool kWithOptionTerms = true;
constexpr bool kWithoutOptionTerms = false;

// Turns a braced byte table into a string of exactly N bytes. A braced unsigned char array gets no
// trailing NUL, so N counts only the listed bytes. Embedded zero bytes, such as the frame-length
// padding, are kept because the length is given.
template <size_t N>
std::string Bytes(const unsigned char (&bytes)[N]) {
  return std::string(reinterpret_cast<const char*>(bytes), N);
}

// Each test formats into one fixture queue and reads the frames back in order. Every test must
// take every frame it causes, or TearDown fails.
class FormatMsgProtobufTest : public testing::Test {
 protected:
  // The connection id set here travels in the connect-result frame, where it shows up as the
  // trailing 0x30 0x2A (42) in ConnectResultFrameBytes.
  FormatMsgProtobufTest()
      : formatter(&queue),
        market(ShMarket()),
        marketCode("SH"),
        table(DatedCodeTable("SH-2-0", kTableDate)) {
    formatter.SetConID(42);
  }
  // DatedCodeTable can yield null. Stopping here keeps the table-> dereferences in the tests from
  // running on a null pointer.
  void SetUp() override { ASSERT_NE(table, nullptr); }
  // The size check comes first, so leftover frames are reported. The drain then takes whatever is
  // left so nothing stays in the queue past the test.
  void TearDown() override {
    EXPECT_EQ(queue.size(), 0u) << "frames left unchecked";
    DrainFrames(queue);
  }

  // The only frame waiting, which must carry the id.
  template <typename Message>
  Message OnlyFrame(QLX_MSG_ID id) {
    // EXPECT rather than ASSERT: on a count mismatch the first frame is still taken and parsed, so
    // the caller's field checks still report what arrived.
    EXPECT_EQ(queue.size(), 1u);
    const TakenFrame frame = TakeFrame(queue);
    EXPECT_EQ(frame.id, id);
    return frame.Parsed<Message>();
  }

  // TradesPacket wraps the security and the trade vector into one transaction packet. The vector
  // is taken by non-const reference, so callers keep their own copy alive for the call.
  void FormatTrades(const QLMarketData_Packet& security, std::vector<QL_Step_Packet>& trades) {
    formatter.FormatTransactionData(TradesPacket(security, trades), marketCode, table);
  }

  BlockingQueue<ByteBuff> queue;
  FormatMsgProtobuf formatter;
  _MarketInfo market;
  std::string marketCode;
  std::shared_ptr<CodeTable> table;
};

TEST_F(FormatMsgProtobufTest, MarketDataMessage) {
  const QLMarketData_Packet security = ShareRecord();
  DayTimeInInt stamp = Stamp(20240105, 93000500);
  formatter.FormatMarketData(Packet(security, DFTYPE_MARKETDATA), market, table, stamp);
  const auto m = OnlyFrame<QLXAPIMsgs::MarketData>(MSG_DATA_MARKET);
  checks::ExpectMarketData(m, expected::MarketData());
  checks::ExpectCodeInfo(m.code_info(), expected::ShareInfo(), kWithoutOptionTerms);
  // After the snapshot the table holds code information for this record number (7). The later
  // transaction, order and queue messages can then reuse it.
  EXPECT_NE(table->GetCodeInfo(7), nullptr);  // built and kept for later records
}

TEST_F(FormatMsgProtobufTest, FutureDataMessagesCarryTheOptionTerms) {
  const QLMarketData_Packet future = FutureRecord();
  DayTimeInInt stamp = Stamp(20240105, 93100000);
  formatter.FormatFutureData(Packet(future, DFTYPE_MARKETDATA), market, table, stamp);
  const auto m = OnlyFrame<QLXAPIMsgs::FutureData>(MSG_DATA_FUTURE);
  checks::ExpectFutureData(m, expected::FutureData());
  // A plain future: the terms are there, empty and zero.
  checks::ExpectCodeInfo(m.code_info(), expected::FutureInfo(), kWithOptionTerms);
  // A future that is not an option still gets the whole ex_code_info sub-message. Its texts are
  // empty and its numbers zero, not missing.
  EXPECT_EQ(m.code_info().ex_code_info().ch_contractid(), "");
  EXPECT_EQ(m.code_info().ex_code_info().nexpiredate(), 0);

  const QLMarketData_Packet option = OptionRecord();
  QLXDynData_DataFeed_Packet p = Packet(option, DFTYPE_MARKETDATA);
  // The option gets a different record number, 8, from the future. Its code information is then
  // looked up separately rather than found under the future's entry.
  p.nRecord = RecordNumber(8);
  formatter.FormatFutureData(p, market, table, stamp);
  const auto o = OnlyFrame<QLXAPIMsgs::FutureData>(MSG_DATA_FUTURE);
  checks::ExpectCodeInfo(o.code_info(), expected::OptionInfo(), kWithOptionTerms);
  // The option's price-limit type must arrive as a negative number.
  EXPECT_EQ(o.code_info().ex_code_info().ch_pricelimittype(), -50);  // sign-extended
}

TEST_F(FormatMsgProtobufTest, IndexDataMessage) {
  const QLMarketData_Packet security = IndexRecord();
  // A zero date part: the index message is still formatted and checked field by field against
  // expected::IndexData.
  DayTimeInInt stamp = Stamp(0, 150003000);
  formatter.FormatIndexData(Packet(security, DFTYPE_MARKETDATA), market, table, stamp);
  const auto m = OnlyFrame<QLXAPIMsgs::IndexData>(MSG_DATA_INDEX);
  checks::ExpectIndexData(m, expected::IndexData());
  EXPECT_EQ(m.code_info().ntype(), 0x00);
  EXPECT_EQ(m.code_info().chcode(), "000300");
}

TEST_F(FormatMsgProtobufTest, CodesTravelWhole) {
  // The record's code fills all 32 bytes with no terminator. The formatter must stop at the
  // field's size rather than read on into the next field.
  const QLMarketData_Packet security = LongCodeRecord(0x10);  // 32 bytes, no NUL
  DayTimeInInt stamp = Stamp(20240105, 93000500);
  formatter.FormatMarketData(Packet(security, DFTYPE_MARKETDATA), market, table, stamp);
  const auto m = OnlyFrame<QLXAPIMsgs::MarketData>(MSG_DATA_MARKET);
  // The full 32-character code plus "." and the market code gives 35 characters here.
  EXPECT_EQ(m.szkoracode(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345.SH");
  EXPECT_EQ(m.szcode(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
  // The table's code information keeps only 31 of the 32 characters, one fewer than szcode above.
  EXPECT_EQ(m.code_info().chcode(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");  // the record's 31

  // Another security under the same record number, in the next store the
  // table was decoded into, carries its own codes.
  table->ServeStore(table->StoreNumber() + 1);
  // The trades use ShareRecord, whose code (600000) differs from the long code cached for the
  // earlier snapshot. The expectations prove the message takes this security's code and not the
  // table's earlier entry.
  std::vector<QL_Step_Packet> trades = Trades();
  FormatTrades(ShareRecord(), trades);
  const auto t = OnlyFrame<QLXAPIMsgs::TransactionData>(MSG_DATA_TRANSACTION);
  // ASSERT guards the index 2 access below; with fewer entries the test stops instead of reading
  // past the list.
  ASSERT_EQ(t.step_transactiondata_size(), 3);
  EXPECT_EQ(t.step_transactiondata(2).szkoracode(), "600000.SH");
  EXPECT_EQ(t.step_transactiondata(2).szcode(), "600000");
}

// Before the security's first snapshot the table has no code information;
// the messages carry the security's own from the store, and the same after.
TEST_F(FormatMsgProtobufTest, TransactionMessagesAlwaysCarryCodeInfo) {
  const QLMarketData_Packet security = ShareRecord();
  std::vector<QL_Step_Packet> trades = Trades();
  FormatTrades(security, trades);
  DayTimeInInt stamp = Stamp(20240105, 93000500);
  formatter.FormatMarketData(Packet(security, DFTYPE_MARKETDATA), market, table, stamp);
  FormatTrades(security, trades);
  // Three frames in call order: the transactions before the snapshot, the snapshot itself, then
  // the transactions again.
  ASSERT_EQ(queue.size(), 3u);

  const std::vector<QLX_TRANSACTION> records = expected::Transactions();
  for (int round = 0; round < 3; ++round) {
    const TakenFrame frame = TakeFrame(queue);
    // Round 1 is the market-data frame. Only its id is checked here, since MarketDataMessage
    // covers its content.
    if (round == 1) {
      EXPECT_EQ(frame.id, MSG_DATA_MARKET);
      continue;
    }
    SCOPED_TRACE(round == 0 ? "before the snapshot" : "after the snapshot");
    EXPECT_EQ(frame.id, MSG_DATA_TRANSACTION);
    const auto m = frame.Parsed<QLXAPIMsgs::TransactionData>();
    ASSERT_EQ(m.step_transactiondata_size(), 3);
    for (int i = 0; i < 3; ++i) {
      checks::ExpectTransaction(m.step_transactiondata(i), records[size_t(i)]);
      checks::ExpectCodeInfo(m.step_transactiondata(i).code_info(), expected::ShareInfo(),
                             kWithoutOptionTerms);
    }
    // The second trade's order kind is a zero byte. It travels as a one-character string holding
    // NUL, not as an empty string.
    EXPECT_EQ(m.step_transactiondata(1).chorderkind(), std::string(1, '\0'));
  }
}

TEST_F(FormatMsgProtobufTest, OrderMessage) {
  const QLMarketData_Packet security = ShareRecord();
  QL_Order_Packet order = Order();
  // One order entry of sizeof order bytes follows the security in the packet; the formatter reads
  // entries by that stride and count.
  formatter.FormatOrderData(Packet(security, DFTYPE_ORDER, &order, 1, sizeof order), marketCode,
                            table);
  const auto m = OnlyFrame<QLXAPIMsgs::OrderData>(MSG_DATA_ORDER);
  ASSERT_EQ(m.step_orderdata_size(), 1);
  checks::ExpectOrder(m.step_orderdata(0), expected::Order());
  checks::ExpectCodeInfo(m.step_orderdata(0).code_info(), expected::ShareInfo(),
                         kWithoutOptionTerms);
}

TEST_F(FormatMsgProtobufTest, OrderQueueMessagesBySide) {
  // nSide picks which book sides the single queue item is reported on. 0 gives none, 1 ask, 2 bid,
  // and 3 both, ask first then bid, as the expected side lists read.
  const struct {
    int nSide;
    std::vector<char> sides;
  } cases[] = {{0, {}}, {1, {'A'}}, {2, {'B'}}, {3, {'A', 'B'}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nSide);
    const QLMarketData_Packet security = ShareRecord();
    QL_OrderQueue_Packet item = Queue();
    QLXDynData_DataFeed_Packet p = Packet(security, DFTYPE_ORDERQUEUE, &item, 1, sizeof item);
    p.nSide = c.nSide;
    formatter.FormatOrderQueueData(p, marketCode, table);
    const auto m = OnlyFrame<QLXAPIMsgs::OrderQueueData>(MSG_DATA_ORDERQUEUE);
    // With nSide 0 the message is still queued, with zero entries, so OnlyFrame still finds
    // exactly one frame.
    ASSERT_EQ(m.step_orderqueuedata_size(), int(c.sides.size()));  // none: queued all the same
    for (int i = 0; i < m.step_orderqueuedata_size(); ++i) {
      const bool ask = c.sides[size_t(i)] == 'A';
      checks::ExpectOrderQueue(m.step_orderqueuedata(i),
                               ask ? expected::AskSide() : expected::BidSide());
      checks::ExpectCodeInfo(m.step_orderqueuedata(i).code_info(), expected::ShareInfo(),
                             kWithoutOptionTerms);
    }
  }
}

TEST_F(FormatMsgProtobufTest, BBQMessages) {
  const QLMarketData_Packet security = BBQQuoteRecord();
  std::string bbq = "BBQ";
  QL_Step_Packet item = BBQTrade();
  // BBQ messages take a market string and a date rather than a code table. The security here is a
  // BBQ quote record.
  formatter.FormatBBQTransactionData(Packet(security, DFTYPE_TRANSACTION, &item, 1, sizeof item),
                                     bbq, kBBQDate);
  const auto t = OnlyFrame<QLXAPIMsgs::BBQTransactionData>(MSG_DATA_BBQTRANSACTION);
  ASSERT_EQ(t.step_bbqtransactiondata_size(), 1);
  checks::ExpectBBQTransaction(t.step_bbqtransactiondata(0), expected::BBQTransaction());

  // The bid message is built from the security record alone, by pointer, with no packet of
  // entries.
  formatter.FormatBBQBidData(&security, bbq, kBBQDate);
  checks::ExpectBBQBid(OnlyFrame<QLXAPIMsgs::BBQBidData>(MSG_DATA_BBQBID), expected::BBQBid());
}

TEST_F(FormatMsgProtobufTest, LargeBatchesAreQueuedInSeveralMessages) {
  const QLMarketData_Packet security = ShareRecord();
  // 9533 copies of one trade: one more than the 9532 the first message holds, so exactly one
  // spills into a second message.
  std::vector<QL_Step_Packet> trades(9533, Trades()[0]);
  FormatTrades(security, trades);
  ASSERT_EQ(queue.size(), 2u);
  const auto first = TakeFrame(queue).Parsed<QLXAPIMsgs::TransactionData>();
  const auto second = TakeFrame(queue).Parsed<QLXAPIMsgs::TransactionData>();
  ASSERT_EQ(first.step_transactiondata_size(), 9532);
  ASSERT_EQ(second.step_transactiondata_size(), 1);
  // The lone entry of the second message is the 9533rd trade. Its expected index, 40 + 9532 =
  // 9572, shows entries keep their order across the split.
  EXPECT_EQ(second.step_transactiondata(0).nindex(), 40 + 9532);
}

TEST_F(FormatMsgProtobufTest, WithoutCodeTableTheStoredCodeInfoTravels) {
  const QLMarketData_Packet security = ShareRecord();
  DayTimeInInt stamp = Stamp(20240105, 93000500);
  // With a null table the code information comes from the security's record. The trading day is 0,
  // as the next line checks.
  formatter.FormatMarketData(Packet(security, DFTYPE_MARKETDATA), market, nullptr, stamp);
  const auto m = OnlyFrame<QLXAPIMsgs::MarketData>(MSG_DATA_MARKET);
  checks::ExpectCodeInfo(m.code_info(), expected::ShareInfo(), kWithoutOptionTerms);
  EXPECT_EQ(m.ntradingday(), 0);
}

// The formatter refills one message per kind: every frame of a series in
// which later records carry fewer entries, shorter texts, other codes under
// the same key, or no option terms, is the frame a new formatter makes of
// the same record.
TEST_F(FormatMsgProtobufTest, RefilledMessagesGiveTheFramesOfNewOnes) {
  const QLMarketData_Packet share = ShareRecord(), bond = ShareRecord(0x30);
  const QLMarketData_Packet longCode = LongCodeRecord(0x10), option = OptionRecord();
  const QLMarketData_Packet future = FutureRecord(), index = IndexRecord();
  const QLMarketData_Packet bbq = BBQQuoteRecord();
  // A copy of the share record with shorter code, name and prefix. It exercises texts that shrink
  // under the same record number between two refills.
  QLMarketData_Packet otherCode = share;
  std::strcpy(otherCode.chCode, "6001");
  std::strcpy(otherCode.chName, "\xC6\xD6");
  std::strcpy(otherCode.chPrefix, "N");
  // Three, one and then no trades, so each transaction refill carries fewer entries than the one
  // before.
  std::vector<QL_Step_Packet> threeTrades = Trades(), oneTrade = {Trades()[2]}, noTrade;
  QL_Order_Packet orders[2] = {Order(), Order()};
  // The second order's kind is zeroed, so the refill after two orders carries one order with a
  // different kind value.
  orders[1].chOrderKind = '\0';
  QL_OrderQueue_Packet queueItem = Queue();
  QL_Step_Packet bbqTrades[2] = {BBQTrade(), BBQTrade()};
  DayTimeInInt stamp = Stamp(20240105, 93000500), noDate = Stamp(0, 93000600);
  std::string bbqMarket = "BBQ";
  // Builds an order-queue packet with the given side. Without an item it passes a null pointer and
  // a count of 0.
  auto queuePacket = [&](const QLMarketData_Packet& security, int side, bool withItem) {
    QLXDynData_DataFeed_Packet p =
        Packet(security, DFTYPE_ORDERQUEUE, withItem ? &queueItem : nullptr, withItem ? 1 : 0,
               sizeof queueItem);
    p.nSide = side;
    return p;
  };
  // The steps for each message kind are ordered from fuller to sparser records: more entries,
  // longer texts, option terms, dated stamps first. Anything the reused message keeps by mistake
  // then shows up as extra bytes.
  const std::vector<std::function<void(FormatMsgProtobuf&)>> steps = {
      [&](FormatMsgProtobuf& f) {
        f.FormatMarketData(Packet(share, DFTYPE_MARKETDATA), market, table, stamp);
      },
      [&](FormatMsgProtobuf& f) {
        f.FormatMarketData(Packet(longCode, DFTYPE_MARKETDATA), market, table, noDate);
      },
      [&](FormatMsgProtobuf& f) {
        f.FormatMarketData(Packet(otherCode, DFTYPE_MARKETDATA), market, table, stamp);
      },
      [&](FormatMsgProtobuf& f) {
        f.FormatMarketData(Packet(bond, DFTYPE_MARKETDATA), market, table, stamp);
      },
      [&](FormatMsgProtobuf& f) {
        f.FormatFutureData(Packet(option, DFTYPE_MARKETDATA), market, table, stamp);
      },
      [&](FormatMsgProtobuf& f) {
        f.FormatFutureData(Packet(future, DFTYPE_MARKETDATA), market, table, noDate);
      },
      [&](FormatMsgProtobuf& f) {
        f.FormatIndexData(Packet(index, DFTYPE_MARKETDATA), market, table, stamp);
      },
      [&](FormatMsgProtobuf& f) {
        f.FormatIndexData(Packet(otherCode, DFTYPE_MARKETDATA), market, table, noDate);
      },
      [&](FormatMsgProtobuf& f) {
        f.FormatTransactionData(TradesPacket(share, threeTrades), marketCode, table);
      },
      [&](FormatMsgProtobuf& f) {
        f.FormatTransactionData(TradesPacket(otherCode, oneTrade), marketCode, table);
      },
      [&](FormatMsgProtobuf& f) {
        f.FormatTransactionData(TradesPacket(share, noTrade), marketCode, table);
      },
      [&](FormatMsgProtobuf& f) {
        f.FormatOrderData(Packet(share, DFTYPE_ORDER, orders, 2, sizeof orders[0]), marketCode,
                          table);
      },
      [&](FormatMsgProtobuf& f) {
        f.FormatOrderData(Packet(longCode, DFTYPE_ORDER, &orders[1], 1, sizeof orders[0]),
                          marketCode, table);
      },
      [&](FormatMsgProtobuf& f) {
        f.FormatOrderQueueData(queuePacket(share, 3, true), marketCode, table);
      },
      [&](FormatMsgProtobuf& f) {
        f.FormatOrderQueueData(queuePacket(share, 2, true), marketCode, table);
      },
      [&](FormatMsgProtobuf& f) {
        f.FormatOrderQueueData(queuePacket(otherCode, 1, false), marketCode, table);
      },
      [&](FormatMsgProtobuf& f) {
        f.FormatOrderQueueData(queuePacket(share, 0, true), marketCode, table);
      },
      [&](FormatMsgProtobuf& f) { f.FormatBBQBidData(&bbq, bbqMarket, kBBQDate); },
      [&](FormatMsgProtobuf& f) { f.FormatBBQBidData(&otherCode, bbqMarket, 0); },
      [&](FormatMsgProtobuf& f) {
        f.FormatBBQTransactionData(
            Packet(bbq, DFTYPE_TRANSACTION, bbqTrades, 2, sizeof bbqTrades[0]), bbqMarket,
            kBBQDate);
      },
      [&](FormatMsgProtobuf& f) {
        f.FormatBBQTransactionData(
            Packet(otherCode, DFTYPE_TRANSACTION, bbqTrades, 1, sizeof bbqTrades[0]), bbqMarket,
            kBBQDate);
      },
  };
  // Each step runs once on the fixture's long-lived formatter, which has seen every earlier step,
  // and once on a fresh one. Equal ids and equal bytes mean no field survives from an earlier
  // record.
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    steps[i](formatter);
    BlockingQueue<ByteBuff> newQueue;
    FormatMsgProtobuf newFormatter(&newQueue);
    steps[i](newFormatter);
    // Every step, including the empty trade and queue batches, must queue exactly one frame on
    // each side.
    ASSERT_EQ(queue.size(), 1u);
    ASSERT_EQ(newQueue.size(), 1u);
    const TakenFrame refilled = TakeFrame(queue), made = TakeFrame(newQueue);
    EXPECT_EQ(refilled.id, made.id);
    EXPECT_EQ(refilled.bytes, made.bytes);
  }
}

TEST_F(FormatMsgProtobufTest, HeartbeatAndDisconnectFramesAreHeadsAlone) {
  // Both notifications have no body. Each frame is just the 4-byte length (0) followed by the
  // 4-byte id, 8 bytes in all.
  formatter.NotifyeHeartBeat();
  formatter.NotifyDisconnect();
  const TakenFrame heartbeat = TakeFrame(queue);
  EXPECT_EQ(heartbeat.bytes, std::string("\x00\x00\x00\x00\xA3\xFF\xFF\xFF", 8));  // 0, -93
  // nLen reports the whole frame, head included: 8 bytes for an empty body.
  EXPECT_EQ(heartbeat.nLen, 8);
  EXPECT_EQ(TakeFrame(queue).bytes, std::string("\x00\x00\x00\x00\x9D\xFF\xFF\xFF", 8));  // -99
}

TEST_F(FormatMsgProtobufTest, ConnectResultFrameBytes) {
  QLX_SERVER_INFO server = Server("10.0.0.8", "9100", "user", "secret");
  formatter.NotifyConnectResult(1, server);
  // The head's length counts only the body. The six fields take (2+8)+(2+4)+(2+4)+(2+6)+2+2 = 34
  // bytes, the 0x22 in the first byte.
  const unsigned char bytes[] = {
      0x22, 0x00, 0x00, 0x00,                          // body length 34
      0x9E, 0xFF, 0xFF, 0xFF,                          // id -98
      0x0A, 0x08, '1', '0', '.', '0', '.', '0', '.', '8',  // 1 szIp
      0x12, 0x04, '9', '1', '0', '0',                  // 2 szPort
      0x1A, 0x04, 'u', 's', 'e', 'r',                  // 3 szUser
      0x22, 0x06, 's', 'e', 'c', 'r', 'e', 't',        // 4 szPwd, in clear
      0x28, 0x01,                                      // 5 nConnResult 1
      0x30, 0x2A,                                      // 6 nConnectionID 42
  };
  EXPECT_EQ(TakeFrame(queue).bytes, Bytes(bytes));
}

TEST_F(FormatMsgProtobufTest, BBQTransactionFrameBytes) {
  const QLMarketData_Packet security = BBQQuoteRecord();
  std::string bbq = "BBQ";
  QL_Step_Packet item = BBQTrade();
  formatter.FormatBBQTransactionData(Packet(security, DFTYPE_TRANSACTION, &item, 1, sizeof item),
                                     bbq, kBBQDate);
  // The single repeated entry is 2 bytes of tag and length plus its 44-byte body, giving the 46 in
  // the head. That body is 12+5+5+3+4+3+3+3+3+3 = 44 bytes, its 0x2C length.
  const unsigned char bytes[] = {
      0x2E, 0x00, 0x00, 0x00,  // body length 46
      0xAA, 0xFF, 0xFF, 0xFF,  // id -86
      0x0A, 0x2C,              // 1 step_BBQTransactionData, 44 bytes:
      0x0A, 0x0A, '2', '2', '0', '2', '1', '0', '.', 'B', 'B', 'Q',  // 1 szKoraCode
      0x10, 0xE7, 0xAD, 0xD3, 0x09,  // 2 nActionDay 20240103
      0x18, 0xFB, 0xC2, 0xD7, 0x2F,  // 3 nTime 100000123
      0x20, 0xB8, 0x45,              // 4 nDoneID 8888
      0x28, 0xF9, 0xE4, 0x3D,        // 5 nPrice 1012345
      0x32, 0x01, 'A',               // 6 chPriceStatus
      0x3A, 0x01, '1',               // 7 chStatus
      0x42, 0x01, 'X',               // 8 chDirection
      0x4A, 0x01, 'Q',               // 9 chSource
      0x52, 0x01, 'U',               // 10 chSpecialFlag
  };
  EXPECT_EQ(TakeFrame(queue).bytes, Bytes(bytes));
}

TEST_F(FormatMsgProtobufTest, SystemNotifications) {
  QLX_LOGIN_RESULT login = LoginResult();
  formatter.NotifyLoginResult(login);
  const auto l = OnlyFrame<QLXAPIMsgs::SYSLoginResult>(MSG_SYS_LOGIN_RESULT);
  EXPECT_EQ(l.nloginresult(), 1u);
  EXPECT_EQ(l.szinfo(), "\xB5\xC7\xC2\xBC");
  EXPECT_EQ(l.nmarkets(), 2);
  ASSERT_EQ(l.szmarket_size(), 2);
  ASSERT_EQ(l.ndyndate_size(), 2);
  EXPECT_EQ(l.szmarket(0), "SH-2-0");
  EXPECT_EQ(l.szmarket(1), "SZ-2-100");
  EXPECT_EQ(l.ndyndate(1), 20240105);

  // An nMarkets past the record's capacity is cut to 256 entries rather than read beyond the
  // arrays.
  login.nMarkets = 300;  // more than the record holds: 256 entries
  formatter.NotifyLoginResult(login);
  EXPECT_EQ(OnlyFrame<QLXAPIMsgs::SYSLoginResult>(MSG_SYS_LOGIN_RESULT).szmarket_size(), 256);
  // A negative count gives empty market and date lists; the frame is still queued.
  login.nMarkets = -1;
  formatter.NotifyLoginResult(login);
  EXPECT_EQ(OnlyFrame<QLXAPIMsgs::SYSLoginResult>(MSG_SYS_LOGIN_RESULT).ndyndate_size(), 0);

  QLX_CODE_RESULT codes = CodeTablesResult();
  formatter.NotifyCodeTableResult(codes);
  const auto c = OnlyFrame<QLXAPIMsgs::SYSCodeTableResult>(MSG_SYS_CODETABLE_RESULT);
  const std::string received = "\xCD\xEA\xB3\xC9\xB4\xFA\xC2\xEB\xB1\xED\xBD\xD3\xCA\xD5!";
  EXPECT_EQ(c.szinfo(), received);
  // After formatting, the caller's record still holds the same text as the message.
  EXPECT_EQ(std::string(codes.szInfo), received);  // the caller's record too
  EXPECT_EQ(c.nmarkets(), 1);
  ASSERT_EQ(c.szmarket_size(), 1);
  EXPECT_EQ(c.szmarket(0), "SH");
  EXPECT_EQ(c.ncodecount(0), 2345);
  EXPECT_EQ(c.ncodedate(0), 20240104);

  QLX_MARKET_CLOSE close = MarketClose();
  formatter.NotifyeMarketClose(close);
  const auto mc = OnlyFrame<QLXAPIMsgs::SYSMarketClose>(MSG_SYS_MARKET_CLOSE);
  EXPECT_EQ(mc.szmarket(), "SH");
  EXPECT_EQ(mc.ntime(), 150000000);
  EXPECT_EQ(mc.chinfo(), "\xCA\xD5\xC5\xCC");

  // Market characters, then the old date, then the new date, in the struct's field order.
  QLX_QUOTATIONDATE_CHANGE change = {{'S', 'Z'}, 20240104, 20240105};
  formatter.NotifyQuotationdateChange(change);
  const auto q = OnlyFrame<QLXAPIMsgs::SYSQuotationDataChange>(MSG_SYS_QUOTATIONDATE_CHANGE);
  EXPECT_EQ(q.szmarket(), "SZ");
  EXPECT_EQ(q.nolddate(), 20240104);
  EXPECT_EQ(q.nnewdate(), 20240105);

  // The pack-over call queues nothing. The empty queue also keeps TearDown's check passing.
  formatter.NotifyPackOver(5, 0);  // no pack-over notice in this interface
  EXPECT_EQ(queue.size(), 0u);
}

// More than 200,000 waiting frames: the oldest is dropped (and released,
// which LeakSanitizer checks) before the next is added.
TEST(BridgeQueueCap, DropsExactlyTheOldestPastTwoHundredThousand) {
  // Built without the fixture, so its SetUp table check and its TearDown queue check do not apply
  // to this many frames.
  BlockingQueue<ByteBuff> queue;
  FormatMsgProtobuf formatter(&queue);
  QLX_SERVER_INFO server = Server("10.0.0.8", "9100", "user", "secret");
  formatter.NotifyConnectResult(0, server);  // the oldest frame
  // 1 connect result plus 199,999 heartbeats makes exactly 200,000 waiting frames.
  for (int i = 1; i < 200000; ++i) formatter.NotifyeHeartBeat();
  ASSERT_EQ(queue.size(), 200000u);
  // At 200,000 waiting the cap is not yet passed, so adding the frame brings the count to 200,001.
  formatter.NotifyDisconnect();  // 200,000 waiting: nothing dropped
  ASSERT_EQ(queue.size(), 200001u);
  // Now 200,001 are waiting. The oldest frame, the connect result, is dropped before the new
  // disconnect is added, so the count stays at 200,001.
  formatter.NotifyDisconnect();  // 200,001 waiting: the connect result goes
  ASSERT_EQ(queue.size(), 200001u);
  // The first frame left is the first heartbeat, proving exactly one frame went and that it was
  // the oldest.
  EXPECT_EQ(TakeFrame(queue).id, MSG_SYS_HEART_BEAT);  // the second-oldest
  // The remaining 200,000 frames are taken here so their buffers are released before the queue
  // goes out of scope.
  DrainFrames(queue);
}

}  // namespace
