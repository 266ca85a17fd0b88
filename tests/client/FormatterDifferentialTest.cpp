// One table of decoded records and events through both formatters: every
// message a callback application receives and every frame a host of the
// message-based interface takes must carry the same values, field by field.
// The differences of form are the documented ones: a record's code texts are
// cut to their fields while a message carries them whole (the table keeps to
// short codes), a null code-information pointer becomes the security's stored
// information in a message, and there is no pack-over frame.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/FormatMsgCPP.h"
#include "client/FormatMsgProtobuf.h"
#include "schemas/QLXAPIMsgs.pb.h"
#include "tests/client/BridgeFrames.h"
#include "tests/client/CallbackRecorder.h"
#include "tests/client/ExpectedRecords.h"
#include "tests/client/FormatterFixtures.h"
#include "tests/client/MessageChecks.h"

namespace {

using namespace fixtures;

// The inputs of one row, fed to a formatter with its own code table.
struct Inputs {
  // Each formatter gets its own `Inputs`, and `Packet` stores the address of these records rather
  // than a copy, so an `Inputs` must outlive every call its row makes.
  QLMarketData_Packet share = ShareRecord();
  // The bond is the share record with `nType` 0x30 in place of 0x20; all other fields match the
  // share's.
  QLMarketData_Packet bond = ShareRecord(0x30);
  QLMarketData_Packet future = FutureRecord();
  QLMarketData_Packet option = OptionRecord();
  QLMarketData_Packet index = IndexRecord();
  QLMarketData_Packet bbq = BBQQuoteRecord();
  // `trades` is a non-const vector because `TradesPacket` takes it by non-const reference and
  // points the packet's items at its storage.
  std::vector<QL_Step_Packet> trades = Trades();
  // 9533 copies of the third trade (stored time without high bits), fed in one packet by the row
  // whose batch is larger than one callback message.
  std::vector<QL_Step_Packet> manyTrades = std::vector<QL_Step_Packet>(9533, Trades()[2]);
  QL_Order_Packet order = Order();
  QL_OrderQueue_Packet queue = Queue();
  QL_Step_Packet bbqTrade = BBQTrade();
  _MarketInfo market = ShMarket();
  std::string marketCode = "SH";
  std::string bbqCode = "BBQ";
  // The stamp's date equals the share record's `nDate`. The bond row builds its own stamp with
  // date 0.
  DayTimeInInt stamp = Stamp(20240105, 93000500);
};

using Feed = std::function<void(IFormatMsg&, Inputs&, std::shared_ptr<CodeTable>)>;

// Each row's feed runs once against the callback formatter and once against the message formatter,
// each time with fresh inputs and a fresh code table, and both must produce the same sequence.
const struct Row {
  const char* name;
  Feed feed;
} kRows[] = {
    {"trades before any snapshot, then a share's snapshot, then trades",
     [](IFormatMsg& f, Inputs& in, std::shared_ptr<CodeTable> t) {
       // The same trades packet is sent both before and after the share's snapshot, so both
       // formatters are compared in each of the two states.
       f.FormatTransactionData(TradesPacket(in.share, in.trades), in.marketCode, t);
       f.FormatMarketData(Packet(in.share, DFTYPE_MARKETDATA), in.market, t, in.stamp);
       f.FormatTransactionData(TradesPacket(in.share, in.trades), in.marketCode, t);
     }},
    {"a bond's snapshot without a stamp date",
     [](IFormatMsg& f, Inputs& in, std::shared_ptr<CodeTable> t) {
       // Date 0 leaves the stamp without a date. This row checks that both formatters treat that
       // case alike.
       DayTimeInInt stamp = Stamp(0, 100000000);
       f.FormatMarketData(Packet(in.bond, DFTYPE_MARKETDATA), in.market, t, stamp);
     }},
    {"a future and an option",
     [](IFormatMsg& f, Inputs& in, std::shared_ptr<CodeTable> t) {
       f.FormatFutureData(Packet(in.future, DFTYPE_MARKETDATA), in.market, t, in.stamp);
       QLXDynData_DataFeed_Packet p = Packet(in.option, DFTYPE_MARKETDATA);
       // The option takes code key 9, while every other packet keeps `Packet`'s default key 7, so
       // the future and the option have different record numbers.
       p.nRecord = RecordNumber(9);
       f.FormatFutureData(p, in.market, t, in.stamp);
     }},
    {"an index",
     [](IFormatMsg& f, Inputs& in, std::shared_ptr<CodeTable> t) {
       f.FormatIndexData(Packet(in.index, DFTYPE_MARKETDATA), in.market, t, in.stamp);
     }},
    {"orders and order queues, after a snapshot",
     [](IFormatMsg& f, Inputs& in, std::shared_ptr<CodeTable> t) {
       f.FormatMarketData(Packet(in.share, DFTYPE_MARKETDATA), in.market, t, in.stamp);
       // One order item, with the item size set to the size of `QL_Order_Packet`.
       f.FormatOrderData(Packet(in.share, DFTYPE_ORDER, &in.order, 1, sizeof in.order),
                         in.marketCode, t);
       // Sides 0 through 3 each go out as a separate order-queue packet built from the same queue,
       // so every side value reaches both formatters.
       for (int side = 0; side <= 3; ++side) {
         QLXDynData_DataFeed_Packet p =
             Packet(in.share, DFTYPE_ORDERQUEUE, &in.queue, 1, sizeof in.queue);
         p.nSide = side;
         f.FormatOrderQueueData(p, in.marketCode, t);
       }
     }},
    {"a batch larger than a callback message",
     [](IFormatMsg& f, Inputs& in, std::shared_ptr<CodeTable> t) {
       f.FormatTransactionData(TradesPacket(in.share, in.manyTrades), in.marketCode, t);
     }},
    {"BBQ records",
     [](IFormatMsg& f, Inputs& in, std::shared_ptr<CodeTable>) {
       // The BBQ calls take no code table, which is why the lambda leaves its third parameter
       // unnamed; both calls pass `kBBQDate` as the date.
       f.FormatBBQTransactionData(Packet(in.bbq, DFTYPE_TRANSACTION, &in.bbqTrade, 1,
                                         sizeof in.bbqTrade),
                                  in.bbqCode, kBBQDate);
       f.FormatBBQBidData(&in.bbq, in.bbqCode, kBBQDate);
     }},
    {"system notifications",
     [](IFormatMsg& f, Inputs&, std::shared_ptr<CodeTable>) {
       QLX_SERVER_INFO server = Server("192.168.10.20", "9100", "trader", "pw");
       // The connect result passed here is 1.
       f.NotifyConnectResult(1, server);
       QLX_LOGIN_RESULT login = LoginResult();
       f.NotifyLoginResult(login);
       QLX_CODE_RESULT codes = CodeTablesResult();
       f.NotifyCodeTableResult(codes);
       QLX_MARKET_CLOSE close = MarketClose();
       f.NotifyeMarketClose(close);
       f.NotifyeHeartBeat();
       f.NotifyDisconnect();
     }},
};

// The message's code information against the record's pointer: the same
// record, or, for a null pointer, the security's stored code and name.
void ExpectSameCodeInfo(const QLXAPIMsgs::QlxCodeInfo& m, const QLX_CODE_INFO* info,
                        bool withOptionTerms) {
  // A non-null pointer must give a message equal to that record. `withOptionTerms` is true only
  // for future data, which also carries the option terms.
  if (info != nullptr) {
    checks::ExpectCodeInfo(m, *info, withOptionTerms);
    return;
  }
  // For a null pointer, the expected values are the type, code and name that `ShareRecord` writes,
  // because `DatedCodeTable` builds its single entry from that record.
  EXPECT_EQ(m.ntype(), 0x20);
  EXPECT_EQ(m.chcode(), "600000");
  EXPECT_EQ(m.chname(), "\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0");
}

// `Record` is given explicitly at each call, while `Step` is deduced from the repeated field;
// `check` compares one frame item with one delivered record.
template <typename Record, typename Step>
void ExpectSameItems(const DeliveredMsg& cpp, const google::protobuf::RepeatedPtrField<Step>& steps,
                     void (*check)(const Step&, const Record&)) {
  // An `ASSERT` in a void function returns from it on failure, so the loop never reads an item
  // past the shorter list.
  ASSERT_EQ(steps.size(), cpp.Count());
  for (int i = 0; i < cpp.Count(); ++i) {
    // `At<Record>(i)` copies out the i-th record of the delivered body. Its `pCodeInfo` is then
    // compared against the same item in the frame.
    const Record record = cpp.At<Record>(i);
    check(steps.Get(i), record);
    ExpectSameCodeInfo(steps.Get(i).code_info(), record.pCodeInfo, false);
  }
}

// Cases are chosen by the callback message's id, and the frame body is parsed as the matching
// protobuf type; any other id fails the test.
void ExpectSameDataMessage(const DeliveredMsg& cpp, const TakenFrame& frame) {
  switch (cpp.nMsgID) {
    case MSG_DATA_MARKET: {
      const auto m = frame.Parsed<QLXAPIMsgs::MarketData>();
      const QLX_MARKET_DATA r = cpp.At<QLX_MARKET_DATA>(0);
      checks::ExpectMarketData(m, r);
      ExpectSameCodeInfo(m.code_info(), r.pCodeInfo, false);
      break;
    }
    case MSG_DATA_FUTURE: {
      const auto m = frame.Parsed<QLXAPIMsgs::FutureData>();
      const QLX_FUTURE_DATA r = cpp.At<QLX_FUTURE_DATA>(0);
      checks::ExpectFutureData(m, r);
      ExpectSameCodeInfo(m.code_info(), r.pCodeInfo, true);
      break;
    }
    case MSG_DATA_INDEX: {
      const auto m = frame.Parsed<QLXAPIMsgs::IndexData>();
      const QLX_INDEX_DATA r = cpp.At<QLX_INDEX_DATA>(0);
      checks::ExpectIndexData(m, r);
      checks::ExpectCodeInfo(m.code_info(), *r.pCodeInfo, false);
      break;
    }
    case MSG_DATA_TRANSACTION:
      ExpectSameItems<QLX_TRANSACTION>(
          cpp, frame.Parsed<QLXAPIMsgs::TransactionData>().step_transactiondata(),
          checks::ExpectTransaction);
      break;
    case MSG_DATA_ORDER:
      ExpectSameItems<QLX_ORDER>(cpp, frame.Parsed<QLXAPIMsgs::OrderData>().step_orderdata(),
                                 checks::ExpectOrder);
      break;
    case MSG_DATA_ORDERQUEUE:
      ExpectSameItems<QLX_ORDER_QUEUE>(
          cpp, frame.Parsed<QLXAPIMsgs::OrderQueueData>().step_orderqueuedata(),
          checks::ExpectOrderQueue);
      break;
    case MSG_DATA_BBQTRANSACTION: {
      const auto m = frame.Parsed<QLXAPIMsgs::BBQTransactionData>();
      // BBQ transactions are compared only field by field, with no code-information check.
      ASSERT_EQ(m.step_bbqtransactiondata_size(), cpp.Count());
      for (int i = 0; i < cpp.Count(); ++i) {
        checks::ExpectBBQTransaction(m.step_bbqtransactiondata(i),
                                     cpp.At<QLX_BBQTRANSACTION_DATA>(i));
      }
      break;
    }
    case MSG_DATA_BBQBID:
      // A BBQ bid produces a single record, so only item 0 is compared.
      checks::ExpectBBQBid(frame.Parsed<QLXAPIMsgs::BBQBidData>(), cpp.At<QLX_BBQBID_DATA>(0));
      break;
    default:
      ADD_FAILURE() << "unexpected data message " << cpp.nMsgID;
  }
}

// The body's byte count must equal the struct's size, and its bytes are then copied into a local
// struct for field comparison.
template <typename Record>
Record BodyOf(const DeliveredMsg& cpp) {
  Record record;
  EXPECT_EQ(cpp.body.size(), sizeof record);
  std::memcpy(&record, cpp.body.data(), sizeof record);
  return record;
}

void ExpectSameSystemMessage(const DeliveredMsg& cpp, const TakenFrame& frame) {
  switch (cpp.nMsgID) {
    case MSG_SYS_CONNECT_RESULT: {
      const auto m = frame.Parsed<QLXAPIMsgs::SYSConnectResult>();
      const QLX_CONNECT_RESULT r = BodyOf<QLX_CONNECT_RESULT>(cpp);
      EXPECT_EQ(m.szip(), checks::Text(r.szIp));
      EXPECT_EQ(m.szport(), checks::Text(r.szPort));
      EXPECT_EQ(m.szuser(), checks::Text(r.szUser));
      EXPECT_EQ(m.szpwd(), checks::Text(r.szPwd));
      // Unary plus promotes the field to an integer, so `EXPECT_EQ` compares and prints numbers,
      // even for character-sized fields.
      EXPECT_EQ(m.nconnresult(), +r.nConnResult);
      EXPECT_EQ(m.nconnectionid(), +r.nConnectionID);
      break;
    }
    case MSG_SYS_LOGIN_RESULT: {
      const auto m = frame.Parsed<QLXAPIMsgs::SYSLoginResult>();
      const QLX_LOGIN_RESULT r = BodyOf<QLX_LOGIN_RESULT>(cpp);
      EXPECT_EQ(m.nloginresult(), +r.nLoginResult);
      EXPECT_EQ(m.szinfo(), checks::Text(r.szInfo));
      EXPECT_EQ(m.nmarkets(), +r.nMarkets);
      // The frame's market count must equal `nMarkets` before the loop indexes `szMarket` and
      // `nDynDate` by it.
      ASSERT_EQ(m.szmarket_size(), +r.nMarkets);
      for (int i = 0; i < m.szmarket_size(); ++i) {
        EXPECT_EQ(m.szmarket(i), checks::Text(r.szMarket[i]));
        EXPECT_EQ(m.ndyndate(i), +r.nDynDate[i]);
      }
      break;
    }
    case MSG_SYS_CODETABLE_RESULT: {
      const auto m = frame.Parsed<QLXAPIMsgs::SYSCodeTableResult>();
      const QLX_CODE_RESULT r = BodyOf<QLX_CODE_RESULT>(cpp);
      EXPECT_EQ(m.szinfo(), checks::Text(r.szInfo));
      EXPECT_EQ(m.nmarkets(), +r.nMarkets);
      // As with login results, the count is asserted first so that `i` stays within the record's
      // arrays.
      ASSERT_EQ(m.szmarket_size(), +r.nMarkets);
      for (int i = 0; i < m.szmarket_size(); ++i) {
        EXPECT_EQ(m.szmarket(i), checks::Text(r.szMarket[i]));
        EXPECT_EQ(m.ncodecount(i), +r.nCodeCount[i]);
        EXPECT_EQ(m.ncodedate(i), +r.nCodeDate[i]);
      }
      break;
    }
    case MSG_SYS_MARKET_CLOSE: {
      const auto m = frame.Parsed<QLXAPIMsgs::SYSMarketClose>();
      const QLX_MARKET_CLOSE r = BodyOf<QLX_MARKET_CLOSE>(cpp);
      EXPECT_EQ(m.szmarket(), checks::Text(r.szMarket));
      EXPECT_EQ(m.ntime(), +r.nTime);
      EXPECT_EQ(m.chinfo(), checks::Text(r.chInfo));
      break;
    }
    // Heartbeat and disconnect carry no body in either interface.
    case MSG_SYS_HEART_BEAT:
    case MSG_SYS_DISCONNECT_NETWORK:
      EXPECT_EQ(cpp.nDataLen, 0);
      EXPECT_EQ(frame.bodyLen, 0);
      break;
    default:
      ADD_FAILURE() << "unexpected system message " << cpp.nMsgID;
  }
}

TEST(FormatterDifferential, BothInterfacesCarryTheSameValues) {
  // `SCOPED_TRACE` names the row in every failure raised while the row runs.
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Inputs cppInputs, protobufInputs;
    // The records point into their tables' code information: keep them.
    std::shared_ptr<CodeTable> cppTable = DatedCodeTable("SH-2-0", kTableDate);
    // Both tables are built from the same key and date, so the two formatters start from equal
    // stored code information.
    std::shared_ptr<CodeTable> protobufTable = DatedCodeTable("SH-2-0", kTableDate);

    CallbackRecorder recorder;
    // The recorder is passed as the user pointer; its static callbacks store each message they
    // receive in either `data` or `sys`.
    FormatMsgCPP cpp(CallbackRecorder::OnData, CallbackRecorder::OnSys, &recorder);
    cpp.SetConID(5);
    row.feed(cpp, cppInputs, cppTable);

    BlockingQueue<ByteBuff> queue;
    FormatMsgProtobuf protobuf(&queue);
    // Both formatters use connection id 5, so the id carried by the messages cannot differ between
    // them.
    protobuf.SetConID(5);
    row.feed(protobuf, protobufInputs, protobufTable);

    // A row raises data messages or system messages, not both, so the
    // frames come in the order of the one list.
    ASSERT_TRUE(recorder.data.empty() || recorder.sys.empty());
    const bool dataRow = !recorder.data.empty();
    const std::vector<DeliveredMsg>& delivered = dataRow ? recorder.data : recorder.sys;
    // Each callback message must match exactly one frame, with no extra frames and no missing
    // frames.
    ASSERT_EQ(queue.size(), delivered.size());
    for (size_t i = 0; i < delivered.size(); ++i) {
      // `TakeFrame` removes the next frame in queue order, so the frames are paired with the
      // delivered messages by position.
      const TakenFrame frame = TakeFrame(queue);
      const DeliveredMsg& m = delivered[i];
      SCOPED_TRACE(testing::Message() << "message " << i << ", id " << m.nMsgID);
      // The ids must match before the body is parsed as the type that this id selects.
      ASSERT_EQ(frame.id, m.nMsgID);
      if (dataRow)
        ExpectSameDataMessage(m, frame);
      else
        ExpectSameSystemMessage(m, frame);
    }
  }
}

}  // namespace
