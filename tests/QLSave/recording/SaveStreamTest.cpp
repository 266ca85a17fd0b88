// A recording store's save buffer is a replayable record stream: a day of
// snapshots, flags, order queues, transactions, orders, name changes and new
// codes, recorded by the store's merge and writers, decodes through the
// client's record-stream decoder into a client store equal to the source,
// packet for packet.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/QLSave/recording/SaveFixtures.h"

namespace {

using mergetest::kShare;

constexpr int kShanghai = 1;

// The fields a store keeps for itself rather than from the stream: the tick
// series' bookkeeping and merge counter, the book-ready mark, the free-text
// counter (each store counts the texts it was given) and the minute and
// match state of the tick store.
QLMarketData_Packet Carried(const QLMarketData_Packet& p) {
  QLMarketData_Packet c = p;
  std::memset(c.nTickItems, 0, sizeof c.nTickItems);
  std::memset(c.nTickSize, 0, sizeof c.nTickSize);
  std::memset(c.nTickHead, 0, sizeof c.nTickHead);
  std::memset(c.nTickTail, 0, sizeof c.nTickTail);
  c.nTranslateFlag = 0;
  c.chFreeTextCount = 0;
  std::memset(&c.Minute, 0, sizeof c.Minute);
  std::memset(&c.PreMinute, 0, sizeof c.PreMinute);
  std::memset(&c.Match, 0, sizeof c.Match);
  return c;
}

// The first field in which two packets differ, for the failure message.
std::string FirstDifference(const QLMarketData_Packet& a, const QLMarketData_Packet& b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(&a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(&b);
  for (size_t i = 0; i < sizeof a; ++i) {
    if (x[i] != y[i]) return "byte " + std::to_string(i);
  }
  return "none";
}

// A day of one market: each step builds the incoming packet from what the
// store holds and merges it, as a recorder's feed would.
class RecordedDay {
 public:
  RecordedDay() : store_(kShanghai) {}

  savetest::RecordingStore& Store() { return store_; }

  void Snapshot(int record, int second, int step) {
    QLMarketData_Packet in = store_.At(record);
    in.nDate = mergetest::kDate;
    in.nTime = 34200 + second;
    in.nMilliSecond = (step * 130) % 1000;
    const int32_t base = 100000 + 1000 * record;
    in.nPreClose = base;
    in.nHighLimit = base + base / 10;
    in.nLowLimit = base - base / 10;
    in.nOpen = base + 100;
    in.nMatch = base + 100 * (step % 5);
    in.nHigh = std::max(in.nHigh, in.nMatch);
    in.nLow = in.nLow == 0 ? in.nMatch : std::min(in.nLow, in.nMatch);
    in.nMatchItems += 3;
    in.iVolume += 1000 * (step + 1);
    in.iTurnover += int64_t(1000) * (step + 1) * in.nMatch / 10000;
    if ((in.nType & 0xF0) == 0) {
      in.ABData.Indexs.nStocks = 10 + step;
      in.ABData.Indexs.nZDP[0] = step;
    } else {
      QL_AskBid::QL_AB_Sec& book = in.ABData.Sec;
      for (int i = 0; i < 10; ++i) {
        book.nAskPrice[i] = in.nMatch + 100 * (i + 1);
        book.nBidPrice[i] = in.nMatch - 100 * i;
        book.iAskVol[i] = 100 * (i + 1 + step);
        book.iBidVol[i] = 200 * (i + 1);
      }
      // Averages and totals travel for shares, not derivatives.
      if ((in.nType & 0xF0) != 0x70) {
        book.iAskTotalVol = 5500 + step;
        book.nAskAvPrice = in.nMatch + 500;
      }
    }
    store_.ProcessMarketData(&in, record, in.nTime);
  }

  void Flags(int record, const char* freeText, char tradeFlag) {
    QLMarketData_Packet in = store_.At(record);
    in.nTime += 1;
    std::memset(in.chFreeText, 0, sizeof in.chFreeText);
    std::snprintf(in.chFreeText, sizeof in.chFreeText, "%s", freeText);
    in.chTradeFlag = tradeFlag;
    std::memcpy(in.chPrefix, "YS", 2);
    store_.ProcessMarketData(&in, record, in.nTime);
  }

  void Queue(int record, int step) {
    QLMarketData_Packet in = store_.At(record);
    in.nTime += 2;
    QL_OrderQueue_Packet& q = in.OrderQueue.Order;
    q.nAskTime = in.nTime;
    q.nAskPrice = in.ABData.Sec.nAskPrice[0];
    q.nAskOrders = 3;
    for (int i = 0; i < 3; ++i) q.nAskDetail[i] = 100 * (i + 1 + step);
    q.nBidTime = in.nTime;
    q.nBidPrice = in.ABData.Sec.nBidPrice[0];
    q.nBidOrders = 2;
    q.nBidDetail[0] = 900 - step;
    q.nBidDetail[1] = 400;
    in.iVolume += 100;  // a trade with the queue change
    store_.ProcessMarketData(&in, record, in.nTime);
  }

  void Rename(int record, const char* name) {
    QLMarketData_Packet in = store_.At(record);
    in.nTime += 1;
    std::memset(in.chName, 0, sizeof in.chName);
    std::snprintf(in.chName, sizeof in.chName, "%s", name);
    in.nMatch += 100;
    store_.ProcessMarketData(&in, record, in.nTime);
  }

  void Trades(const char* code, int first, int count) {
    std::vector<QL_Step_Packet> steps(count);
    std::vector<QL_Order_Packet> orders(count);
    for (int i = 0; i < count; ++i) {
      steps[i] = {};
      steps[i].nTime = 34300 + first + i;
      steps[i].nMilliSecond = 10 * i;
      steps[i].nPrice = 102000 + 10 * ((first + i) % 7);
      steps[i].nVolume = 100 * (i + 1);
      // A transaction's turnover does not travel.
      steps[i].nAskOrder = 500 + first + i;
      steps[i].nBidOrder = 900 + first + i;
      orders[i] = {};
      orders[i].nTime = 34300 + first + i;
      orders[i].nPrice = 101900 + 10 * i;
      orders[i].nVolume = 200;
      orders[i].nOrder = 700 + first + i;
      orders[i].chOrderKind = '2';
      orders[i].chFunctionCode = 'B';
    }
    store_.ProcessStepData(code, steps.data(), count);
    store_.ProcessOrderData(code, orders.data(), count);
  }

 private:
  savetest::RecordingStore store_;
};

}  // namespace

TEST(SaveStreamTest, ARecordedDayDecodesIntoAnEqualClientStore) {
  RecordedDay day;
  savetest::RecordingStore& source = day.Store();
  for (int step = 0; step < 4; ++step) {
    for (int record = 2; record < 2 + mergetest::kRecords; ++record) {
      day.Snapshot(record, 60 * step + record, step);
    }
    day.Queue(kShare, step);
    day.Trades("600000", 4 * step, 3);
  }
  day.Flags(kShare, "suspended at noon", 'S');
  day.Snapshot(kShare, 400, 9);
  day.Flags(kShare, "", 0);
  day.Rename(kShare, "NEWNAME");
  day.Trades("600000", 100, 2);
  QL_Code_Packet added = mergetest::Code("600999", 0, 0x10);
  ASSERT_EQ(mergetest::kRecords + 1, source.AddCode(&added));
  const int addedRecord = 2 + mergetest::kRecords;
  day.Snapshot(addedRecord, 500, 2);
  day.Queue(addedRecord, 1);
  day.Trades("600999", 0, 4);

  const std::vector<char> data = source.Data();
  savetest::ClientStore client(kShanghai, data);
  ASSERT_NE(nullptr, client.GetMarketDataHead());
  const std::vector<char> records = savetest::Records(source, data);
  ASSERT_GT(client.Decode(records), 0);

  ASSERT_EQ(source.GetMarketDataHead()->nItems, client.GetMarketDataHead()->nItems);
  for (int record = 2; record < 2 + source.GetMarketDataHead()->nItems; ++record) {
    SCOPED_TRACE(record);
    const QLMarketData_Packet want = Carried(source.At(record));
    const QLMarketData_Packet got = Carried(client.At(record));
    EXPECT_EQ(0, std::memcmp(&want, &got, sizeof want)) << FirstDifference(want, got);
  }
  EXPECT_STREQ("NEWNAME", client.At(kShare).chName);
  EXPECT_EQ(source.At(kShare).nTickItems[3], client.At(kShare).nTickItems[3]);
  EXPECT_EQ(source.At(kShare).nTickItems[5], client.At(kShare).nTickItems[5]);
}
