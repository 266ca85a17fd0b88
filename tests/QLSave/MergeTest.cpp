// Merging decoded packets into a market store: what a client-role store
// keeps of every merge, trade direction, the mainland and Hong Kong books,
// the order queue, extra data, flags, the index rules, name changes, the
// head's latest date and time, record numbers without a security, and the
// recording role's partial and dropped merges. Every expectation is written
// by hand from the merge rules: a before packet, a decoded packet, and the
// stored packet (or the fields) that must result.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "QLSave/QLXSave.h"
#include "tests/QLSave/MergeFixtures.h"

namespace {

using namespace mergetest;

// Names the first byte at which two packets differ.
::testing::AssertionResult SamePacket(const QLMarketData_Packet& actual,
                                      const QLMarketData_Packet& expected) {
  // Compares every byte of the two objects, any padding included, so the packets must have been
  // set up alike, for example one copied from the other or both cleared with memset. The scan
  // stops at the first mismatch and reports its offset with both byte values printed as ints, not
  // chars.
  const auto* a = reinterpret_cast<const unsigned char*>(&actual);
  const auto* e = reinterpret_cast<const unsigned char*>(&expected);
  for (size_t i = 0; i < sizeof actual; ++i) {
    if (a[i] != e[i]) {
      return ::testing::AssertionFailure()
             << "packets differ first at byte " << i << ": " << int(a[i]) << " instead of "
             << int(e[i]);
    }
  }
  // Success is reached only when all sizeof bytes match.
  return ::testing::AssertionSuccess();
}

// Copies n bytes into a vector so a region can be snapshotted before a merge and compared after it
// with EXPECT_EQ, which checks both length and content.
std::vector<char> Bytes(const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  return std::vector<char>(c, c + n);
}

// ---------------------------------------------------------------------------
// What a client-role store keeps of every merge.

TEST(MergeClientRole, UnchangedRecordIsStoredCountedAndMarked) {
  // Market 1, data level 2, book depth 10, and the default processor type 2, the client role this
  // section covers.
  Store store(1, 2, 10);
  QLMarketData_Packet& stored = store.At(kShare);
  Quote(stored);
  // Clears the tick count and the book mark so the test can see the merge set them rather than
  // find them already there.
  stored.nTickItems[0] = 0;
  stored.nTranslateFlag = 0;
  // Copied before the merge; the expected packet is built from this plus only the changes the
  // merge should make.
  const QLMarketData_Packet before = stored;

  // The decoder's copy with only a new time of day.
  QLMarketData_Packet in = stored;
  // The incoming packet differs from the stored one only in time and milliseconds.
  in.nTime = 36003;
  in.nMilliSecond = 250;
  // The merge returns 0 for a share here, and 0 is also what every later share merge in this file
  // is expected to return.
  EXPECT_EQ(store.ProcessMarketData(&in, kShare, in.nTime), 0);

  QLMarketData_Packet expected = before;
  expected.nTime = 36003;
  expected.nMilliSecond = 250;
  // The count goes from 0 to 1 and the mark is added, although neither is set in the incoming
  // packet.
  expected.nTickItems[0] = 1;
  expected.nTranslateFlag = kBookReady;
  EXPECT_TRUE(SamePacket(stored, expected));

  // Again: the count grows, the mark stays.
  EXPECT_EQ(store.ProcessMarketData(&in, kShare, in.nTime), 0);
  // A second identical merge raises the count to 2; the mark is set already and so stays as it is.
  expected.nTickItems[0] = 2;
  EXPECT_TRUE(SamePacket(stored, expected));
}

// The book mark is added only when no other state bit is set: a stored flag of 0x1 stays exactly
// 0x1 after the merge.
TEST(MergeClientRole, OtherStateBitsKeepTheBookMarkAway) {
  Store store(1, 2, 10);
  QLMarketData_Packet& stored = store.At(kShare);
  Quote(stored);
  stored.nTranslateFlag = 0x1;
  QLMarketData_Packet in = stored;
  store.ProcessMarketData(&in, kShare, in.nTime);
  EXPECT_EQ(stored.nTranslateFlag, 0x1);
}

// Milliseconds from 0 to 999 are kept as sent, while 1000 and -1 are both stored as 0. Date and
// time difference are taken from the packet in every case.
TEST(MergeClientRole, TimeFields) {
  struct Case {
    int32_t milliseconds, expectedMilliseconds;
  } cases[] = {{0, 0}, {999, 999}, {1000, 0}, {-1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.milliseconds);
    Store store(1, 2, 10);
    QLMarketData_Packet& stored = store.At(kShare);
    Quote(stored);
    QLMarketData_Packet in = stored;
    in.nMilliSecond = c.milliseconds;
    in.nDate = kDate + 1;
    in.nTimeDif = 8;
    in.nTime = 50000;
    // The incoming nTime is 50000, but the stored time must be 41000, the stamp passed as the
    // third argument.
    store.ProcessMarketData(&in, kShare, 41000);  // the given stamp wins
    EXPECT_EQ(stored.nMilliSecond, c.expectedMilliseconds);
    EXPECT_EQ(stored.nDate, kDate + 1);
    EXPECT_EQ(stored.nTimeDif, 8);
    EXPECT_EQ(stored.nTime, 41000);
  }
}

// Trading periods are taken only when their count changes. A new count brings both whole arrays
// along, including entries beyond the count.
TEST(MergeClientRole, TradingPeriodsFollowTheirCount) {
  Store store(1, 2, 10);
  QLMarketData_Packet& stored = store.At(kShare);
  Quote(stored);
  stored.nExchItems = 2;
  stored.nBeginTime[0] = 570;
  QLMarketData_Packet in = stored;

  // Same count, other periods: not taken.
  in.nBeginTime[0] = 555;
  // The count is still 2, so the new first begin time of 555 must be ignored.
  store.ProcessMarketData(&in, kShare, in.nTime);
  EXPECT_EQ(stored.nBeginTime[0], 570);

  // Another count: count and all sixteen entries taken.
  in.nExchItems = 3;
  in.nBeginTime[2] = 780;
  in.nEndTime[7] = 1;
  store.ProcessMarketData(&in, kShare, in.nTime);
  EXPECT_EQ(stored.nExchItems, 3);
  // memcmp over the full arrays proves that every entry was copied, not just the first nExchItems
  // of them.
  EXPECT_EQ(0, std::memcmp(stored.nBeginTime, in.nBeginTime, sizeof in.nBeginTime));
  EXPECT_EQ(0, std::memcmp(stored.nEndTime, in.nEndTime, sizeof in.nEndTime));
}

// A stamp of -1 makes the merge take the current clock as seconds since midnight UTC, the same
// value as time() modulo 86400.
TEST(MergeClientRole, NowIsSecondsSinceMidnightUtc) {
  Store store(1, 2, 10);
  QLMarketData_Packet& stored = store.At(kShare);
  Quote(stored);
  QLMarketData_Packet in = stored;
  const int before = int(std::time(nullptr) % 86400);
  store.ProcessMarketData(&in, kShare, -1);
  const int after = int(std::time(nullptr) % 86400);
  // When the day rolls over between the two readings, after is smaller than before, and the range
  // check is skipped.
  if (after >= before) {  // not across midnight
    EXPECT_GE(stored.nTime, before);
    EXPECT_LE(stored.nTime, after);
  }
}

// Merges into record numbers that hold no security must leave the head, reserved record 1 and
// record 10 untouched. Record 10 is the first past kHShare, which is 9. The cases also cover
// negative and very large numbers.
TEST(MergeClientRole, RecordWithoutSecurityChangesNothing) {
  Store store(1, 2, 10);
  Quote(store.At(kShare));
  const QLMarketData_Packet in = store.At(kShare);
  // Snapshots a packet-sized block of bytes starting at the head pointer.
  const std::vector<char> head = Bytes(store.GetMarketDataHead(), sizeof(QLMarketData_Packet));
  const std::vector<char> reserved = Bytes(&store.At(1), sizeof(QLMarketData_Packet));
  const std::vector<char> next = Bytes(&store.At(kRecords + 2), sizeof(QLMarketData_Packet));

  // Each out-of-range record is expected to return 0 and do nothing.
  for (int record : {-1, 0, 1, kRecords + 2, 4999, 3990000}) {
    SCOPED_TRACE(record);
    EXPECT_EQ(store.ProcessMarketData(&in, record, in.nTime), 0);
  }
  EXPECT_EQ(head, Bytes(store.GetMarketDataHead(), sizeof(QLMarketData_Packet)));
  EXPECT_EQ(reserved, Bytes(&store.At(1), sizeof(QLMarketData_Packet)));
  EXPECT_EQ(next, Bytes(&store.At(kRecords + 2), sizeof(QLMarketData_Packet)));
  // A null incoming packet also returns 0.
  EXPECT_EQ(store.ProcessMarketData(nullptr, kShare, 0), 0);
}

// CreateQLDynData is never called, so the store has no head. Merging then returns 0 and
// GetMDMemInfo must report zero blocks allocated.
TEST(MergeClientRole, StoreWithoutHeadMergesNothingAndAllocatesNothing) {
  CQLXSave store;
  QLXMarketExchangeSet set;
  std::memset(&set, 0, sizeof set);
  store.SetProcessorType(&set, 2, 0, 0);
  QLMarketData_Packet in;
  std::memset(&in, 0, sizeof in);
  EXPECT_EQ(store.ProcessMarketData(&in, 2, 0), 0);
  // All three outputs start at -1, so a GetMDMemInfo that does not write blocks would fail the
  // check below.
  int blocks = -1, items = -1, capacity = -1;
  store.GetMDMemInfo(blocks, items, capacity);
  EXPECT_EQ(blocks, 0);
}

// The incoming pointer is the stored packet itself. The only visible change must be the tick count
// rising by one; Quote already set the book mark.
TEST(MergeClientRole, IncomingPacketMayBeTheStoredOne) {
  Store store(1, 2, 10);
  QLMarketData_Packet& stored = store.At(kShare);
  Quote(stored);
  QLMarketData_Packet expected = stored;
  store.ProcessMarketData(&stored, kShare, stored.nTime);
  expected.nTickItems[0] += 1;
  EXPECT_TRUE(SamePacket(stored, expected));
}

// ---------------------------------------------------------------------------
// The head's latest date and time.

TEST(MergeHead, LatestDateAndTimeOfThatDate) {
  // The head image returned by GetMarketDataHead follows a rule. A newer date takes both date and
  // time, a same date takes only a later time, and an older date is ignored. For example, head
  // kDate-1/50000 and a packet at kDate with stamp 30000 gives kDate/30000, even though the time
  // is earlier.
  struct Case {
    const char* what;
    int32_t lastDate, lastTime, date, time, expectedDate, expectedTime;
  } cases[] = {
      {"newer date, earlier time", kDate - 1, 50000, kDate, 30000, kDate, 30000},
      {"same date, later time", kDate, 30000, kDate, 40000, kDate, 40000},
      {"same date, earlier time", kDate, 40000, kDate, 30000, kDate, 40000},
      {"older date, later time", kDate, 40000, kDate - 1, 50000, kDate, 40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store store(1, 2, 10);
    // This is the head returned by the store, as distinct from the member copy that MemberHead
    // exposes.
    QLMarketData_Head* image = store.GetMarketDataHead();
    image->nLastDate = c.lastDate;
    image->nLastTime = c.lastTime;
    // The member copy starts elsewhere; each copy follows the rule alone.
    QLMarketData_Packet& stored = store.At(kShare);
    Quote(stored);
    QLMarketData_Packet in = stored;
    in.nDate = c.date;
    // The third argument, not in.nTime, is the time both head copies are judged by.
    store.ProcessMarketData(&in, kShare, c.time);
    EXPECT_EQ(image->nLastDate, c.expectedDate);
    EXPECT_EQ(image->nLastTime, c.expectedTime);
    // The member copy is expected to end with the packet's date and the given time in every case,
    // even in the older-date case.
    EXPECT_EQ(store.MemberHead().nLastDate, c.date);
    EXPECT_EQ(store.MemberHead().nLastTime, c.time);
  }
}

// ---------------------------------------------------------------------------
// Base prices.

TEST(MergeChecks, BasePrices) {
  // Each case names one field through a pointer to member and gives the incoming value, the value
  // the work packet must then hold, and the flag bits. Bit 0 is the return value. Open, high and
  // low set 0x03, and the other prices set only 0x01. A -1 means absent and keeps the old value,
  // except for the auction price, where -1 is taken.
  struct Case {
    const char* what;
    int32_t QLMarketData_Packet::*field;
    int32_t incoming, expected;
    int bits;
  } cases[] = {
      {"previous close", &QLMarketData_Packet::nPreClose, 100100, 100100, 0x01},
      {"absent previous close", &QLMarketData_Packet::nPreClose, -1, 100000, 0},
      {"open", &QLMarketData_Packet::nOpen, 100600, 100600, 0x03},
      {"absent open", &QLMarketData_Packet::nOpen, -1, 100500, 0},
      {"high", &QLMarketData_Packet::nHigh, 101600, 101600, 0x03},
      {"absent low", &QLMarketData_Packet::nLow, -1, 99500, 0},
      {"low", &QLMarketData_Packet::nLow, 99400, 99400, 0x03},
      {"upper limit", &QLMarketData_Packet::nHighLimit, 111000, 111000, 0x01},
      {"absent lower limit", &QLMarketData_Packet::nLowLimit, -1, 90000, 0},
      {"auction price of -1 is taken", &QLMarketData_Packet::nAuctionPrice, -1, -1, 0x01},
      {"auction quantity", &QLMarketData_Packet::nAuctionQty, 700, 700, 0x01},
      {"open unchanged", &QLMarketData_Packet::nOpen, 100500, 100500, 0},
  };
  // One store serves every case, since each case builds its own work and incoming packets from
  // scratch.
  Store store(1, 2, 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QLMarketData_Packet work;
    // Clearing first gives the fields Quote leaves alone a known zero, which the copy into in then
    // shares.
    std::memset(&work, 0, sizeof work);
    Quote(work);
    QLMarketData_Packet in = work;
    in.*c.field = c.incoming;
    int flags = 0;
    // The return value must equal bit 0 of the flags that the call writes.
    EXPECT_EQ(store.Check_BasePrice(&work, &in, flags), c.bits & 1);
    EXPECT_EQ(work.*c.field, c.expected);
    EXPECT_EQ(flags, c.bits);
  }
}

// ---------------------------------------------------------------------------
// Trade direction and volumes, judged by the client role.

TEST(MergeTrade, DirectionAndVolumeSplit) {
  // Columns give the stored best bid and ask, stored last price, tick count and previous close,
  // then the new price, the volume delta, and the expected flag with buy and sell deltas. A price
  // at or beyond the ask is a buy (0xA0) and one at the bid is a sell (0x50). Inside the spread,
  // the price is compared with the last price, or with the previous close when no tick has been
  // counted yet. With no side, the delta is split in halves rounded toward zero, so 7 gives 3 and
  // 3 and one unit goes to neither side.
  struct Case {
    const char* what;
    int32_t bid, ask, storedMatch, ticks, preClose, price;
    int64_t volumeDelta;
    int matchFlag;
    int64_t buyDelta, saleDelta;
  } cases[] = {
      {"price at the ask: buyer", 100, 102, 101, 1, 99, 102, 10, 0xA0, 10, 0},
      {"price at the bid: seller", 100, 102, 101, 1, 99, 100, 10, 0x50, 0, 10},
      {"inside, up from the last price: buyer", 100, 102, 100, 1, 99, 101, 10, 0xA0, 10, 0},
      {"inside, down from the last price: seller", 100, 102, 102, 1, 99, 101, 10, 0x50, 0, 10},
      {"inside, unchanged: no side, halves", 100, 102, 101, 1, 99, 101, 10, 0x00, 5, 5},
      {"bid = ask = price: no side", 101, 101, 100, 1, 99, 101, 10, 0x20, 5, 5},
      {"odd delta without side: halves toward zero", 101, 101, 101, 1, 99, 101, 7, 0x00, 3, 3},
      {"no tick yet: up from the previous close", 0, 0, 5000, 0, 100, 101, 10, 0xA0, 10, 0},
      {"no ask: price at the bid is seller", 100, 0, 101, 1, 99, 100, 10, 0x50, 0, 10},
      {"no book, unchanged price: no side", 0, 0, 101, 1, 99, 101, 10, 0x00, 5, 5},
      {"volume down: the delta still goes to the side", 100, 102, 101, 1, 99, 102, -4, 0xA0, -4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store store(1, 2, 10);
    QLMarketData_Packet& stored = store.At(kShare);
    Quote(stored);
    stored.ABData.Sec.nBidPrice[0] = c.bid;
    stored.ABData.Sec.nAskPrice[0] = c.ask;
    stored.nMatch = c.storedMatch;
    stored.nTickItems[0] = c.ticks;
    stored.nPreClose = c.preClose;
    // Known totals let each expectation be written as 500 or 1000 plus a delta.
    stored.iVolume = 1000;
    stored.iBuyVolume = 500;
    stored.iSaleVolume = 500;
    // These sentinels show whether the latest trade volume and previous price were overwritten.
    stored.nCurrentVol = 77;
    stored.nPrePrice = 55;
    QLMarketData_Packet in = stored;
    in.nMatch = c.price;
    in.iVolume = 1000 + c.volumeDelta;
    store.ProcessMarketData(&in, kShare, in.nTime);

    EXPECT_EQ(static_cast<unsigned char>(stored.chMatchFlag), c.matchFlag);
    EXPECT_EQ(stored.iBuyVolume, 500 + c.buyDelta);
    EXPECT_EQ(stored.iSaleVolume, 500 + c.saleDelta);
    EXPECT_EQ(stored.iVolume, 1000 + c.volumeDelta);
    EXPECT_EQ(stored.nMatch, c.price);
    // The latest trade volume takes the delta only when it is positive; otherwise the sentinel 77
    // stays.
    EXPECT_EQ(stored.nCurrentVol, c.volumeDelta > 0 ? c.volumeDelta : 77);
    // The previous-price field receives the new trade price, as the expectations are written here.
    EXPECT_EQ(stored.nPrePrice, c.price);
  }
}

// The side is judged against the stored book, not the incoming one. The stored bid 100, ask 102
// and last price 101 make a price of 101 inside and unchanged, so there is no side. The incoming
// ask of 101 is still merged into the book afterwards.
TEST(MergeTrade, DirectionIsJudgedAgainstTheBookBeforeTheMerge) {
  Store store(1, 2, 10);
  QLMarketData_Packet& stored = store.At(kShare);
  Quote(stored);
  stored.ABData.Sec.nBidPrice[0] = 100;
  stored.ABData.Sec.nAskPrice[0] = 102;
  stored.nMatch = 101;
  QLMarketData_Packet in = stored;
  in.iVolume += 10;
  in.ABData.Sec.nAskPrice[0] = 101;  // against this ask the trade would be a buy
  store.ProcessMarketData(&in, kShare, in.nTime);
  EXPECT_EQ(stored.chMatchFlag, 0);
  EXPECT_EQ(stored.ABData.Sec.nAskPrice[0], 101);
}

// Processor type 1 keeps the server's match flag and buy, sell and current volumes as sent, even
// though the book would make this trade a buy. It also leaves the name unchanged.
TEST(MergeTrade, OtherProcessorTypesTakeTheServersMarksAndVolumes) {
  Store store(1, 2, 10, /*processorType=*/1);
  QLMarketData_Packet& stored = store.At(kShare);
  Quote(stored);
  QLMarketData_Packet in = stored;
  in.nMatch = stored.ABData.Sec.nAskPrice[0];  // a buy by the book
  in.iVolume += 10;
  in.chMatchFlag = char(0x50);
  in.iBuyVolume = 7;
  in.iSaleVolume = 9;
  in.nCurrentVol = 3;
  std::strcpy(in.chName, "renamed");
  store.ProcessMarketData(&in, kShare, in.nTime);
  EXPECT_EQ(static_cast<unsigned char>(stored.chMatchFlag), 0x50);
  EXPECT_EQ(stored.iBuyVolume, 7);
  EXPECT_EQ(stored.iSaleVolume, 9);
  EXPECT_EQ(stored.nCurrentVol, 3);
  EXPECT_STREQ(stored.chName, "N600000");  // names change only in types 0 and 2
}

// Each row sets the incoming price, the volume delta, the turnover and the trade count, and
// expects the stored values shown against a base of price 101000, volume 100000, turnover
// 1010000000 and 50 trades. In market 12 a turnover change alone counts as an update and takes
// turnover and trade count. In other markets it is ignored. A price of -1 with a volume that would
// fall to -1 changes nothing. A price of -1 with rising volume is stored as -1. A trade count of
// -1 keeps 50 while the rest is taken.
TEST(MergeTrade, WhatCountsAsATradeUpdate) {
  struct Case {
    const char* what;
    int market;
    int32_t price;
    int64_t volumeDelta, turnover;
    int32_t trades;
    int32_t expectedPrice;
    int64_t expectedVolumeDelta, expectedTurnover;
    int32_t expectedTrades;
  } cases[] = {
      // Stored: price 101000, volume 100000, turnover 1010000000, 50 trades.
      {"turnover alone in market 12", 12, 101000, 0, 1010500000, 60, 101000, 0, 1010500000, 60},
      {"turnover alone elsewhere", 1, 101000, 0, 1010500000, 60, 101000, 0, 1010000000, 50},
      {"price and volume absent", 1, -1, -100001, 1010500000, 60, 101000, 0, 1010000000, 50},
      {"an absent price is taken in an update", 1, -1, 100, 1010500000, 60, -1, 100, 1010500000,
       60},
      {"absent trade count", 1, 101100, 100, 1010500000, -1, 101100, 100, 1010500000, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store store(c.market, 2, 10);
    QLMarketData_Packet& stored = store.At(kShare);
    Quote(stored);
    QLMarketData_Packet in = stored;
    in.nMatch = c.price;
    in.iVolume += c.volumeDelta;
    in.iTurnover = c.turnover;
    in.nMatchItems = c.trades;
    store.ProcessMarketData(&in, kShare, in.nTime);
    EXPECT_EQ(stored.nMatch, c.expectedPrice);
    EXPECT_EQ(stored.iVolume, 100000 + c.expectedVolumeDelta);
    EXPECT_EQ(stored.iTurnover, c.expectedTurnover);
    EXPECT_EQ(stored.nMatchItems, c.expectedTrades);
  }
}

// ---------------------------------------------------------------------------
// Order books.

TEST(MergeBook, MainlandTakesTenLevelsWithoutOrderCounts) {
  // The market's depth is 5, yet the mainland book merges all ten levels. The only values treated
  // as absent are a volume of 4294967295, a negative volume and a price of -1. Order counts are
  // never taken, and a changed average price brings its total volume along, even a total of -1.
  Store store(1, 2, /*depth=*/5);
  QLMarketData_Packet& stored = store.At(kShare);
  Quote(stored);
  const QL_AskBid before = stored.ABData;
  QLMarketData_Packet in = stored;
  QL_AskBid::QL_AB_Sec& book = in.ABData.Sec;
  book.nAskPrice[0] = 101050;
  book.nBidPrice[9] = 99900;      // beyond the market's depth: taken
  book.iAskVol[7] = 0;            // zero is a volume
  book.iBidVol[2] = 4294967295;   // absent
  book.iAskVol[3] = -5;           // absent
  book.nAskPrice[4] = -1;         // absent
  book.nBidOrders[6] = 99;        // order counts are not merged
  book.nAskAvPrice = 101500;      // a changed average takes its total along
  book.iAskTotalVol = -1;
  store.ProcessMarketData(&in, kShare, in.nTime);

  // The expected book is the old one plus exactly the accepted changes, compared over the whole
  // ABData union.
  QL_AskBid expected = before;
  expected.Sec.nAskPrice[0] = 101050;
  expected.Sec.nBidPrice[9] = 99900;
  expected.Sec.iAskVol[7] = 0;
  expected.Sec.nAskAvPrice = 101500;
  expected.Sec.iAskTotalVol = -1;
  EXPECT_EQ(0, std::memcmp(&stored.ABData, &expected, sizeof expected));
}

// In market 6 the book merges only as deep as the market's depth, here levels 0 to 4, and takes
// order counts too, with -1 as absent. It also takes the extension fields, but never averages or
// totals.
TEST(MergeBook, HongKongTakesTheHeadsDepthWithOrderCounts) {
  Store store(6, 2, /*depth=*/5);
  QLMarketData_Packet& stored = store.At(kShare);
  Quote(stored);
  const QL_AskBid before = stored.ABData;
  QLMarketData_Packet in = stored;
  QL_AskBid::QL_AB_Sec& book = in.ABData.Sec;
  book.Ext.Sec.nAskDelta = 3;
  book.Ext.Sec.nIEV = 4000;
  book.nAskOrders[0] = 12;
  book.nBidOrders[1] = -1;        // absent
  book.iBidVol[4] = 9000;
  book.nBidPrice[3] = 100600;
  book.nAskPrice[5] = 103000;     // beyond the depth
  book.iAskVol[9] = 1;            // beyond the depth
  book.nAskAvPrice = 1;           // averages and totals are not merged
  book.iBidTotalVol = 1;
  store.ProcessMarketData(&in, kShare, in.nTime);

  QL_AskBid expected = before;
  expected.Sec.Ext.Sec.nAskDelta = 3;
  expected.Sec.Ext.Sec.nIEV = 4000;
  expected.Sec.nAskOrders[0] = 12;
  expected.Sec.iBidVol[4] = 9000;
  expected.Sec.nBidPrice[3] = 100600;
  EXPECT_EQ(0, std::memcmp(&stored.ABData, &expected, sizeof expected));
}

// Auction price and volume in the book's extension are taken only for the H-prefixed record in
// market 1. In the other cases they keep the zero the fresh store holds, since Quote does not set
// them.
TEST(MergeBook, AuctionValuesOfHCodesInMarketOne) {
  struct Case {
    int market, record;
    bool taken;
  } cases[] = {{1, kHShare, true}, {1, kShare, false}, {2, kHShare, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "market " << c.market << " record " << c.record);
    Store store(c.market, 2, 10);
    QLMarketData_Packet& stored = store.At(c.record);
    Quote(stored);
    QLMarketData_Packet in = stored;
    in.ABData.Sec.Ext.Sec.nIEP = 100700;
    in.ABData.Sec.Ext.Sec.nIEV = 3000;
    store.ProcessMarketData(&in, c.record, in.nTime);
    EXPECT_EQ(stored.ABData.Sec.Ext.Sec.nIEP, c.taken ? 100700 : 0);
    EXPECT_EQ(stored.ABData.Sec.Ext.Sec.nIEV, c.taken ? 3000 : 0);
  }
}

// For a future in market 10, the whole futures extension is copied as sent, open interest
// included.
TEST(MergeBook, FuturesExtensionAndOpenInterest) {
  Store store(10, 2, 5);
  QLMarketData_Packet& stored = store.At(kFuture);
  Quote(stored);
  QLMarketData_Packet in = stored;
  QL_AB_Ext::QL_AB_Futures& ext = in.ABData.Sec.Ext.Futures;
  ext.nSettlement = 4000000;
  ext.nCurDelta = 5;
  ext.nUnderlingPrice = 3900000;
  ext.nPositions = 12345;
  store.ProcessMarketData(&in, kFuture, in.nTime);
  EXPECT_EQ(0, std::memcmp(&stored.ABData.Sec.Ext, &in.ABData.Sec.Ext, sizeof ext));
}

// Class 0x80 takes only the best bid and best ask prices, -1 included. Deeper prices and all
// volumes keep their old values.
TEST(MergeBook, ClassEightyTakesOnlyTheBestPrices) {
  Store store(1, 2, 10);
  QLMarketData_Packet& stored = store.At(kBestOnly);
  Quote(stored);
  const QL_AskBid before = stored.ABData;
  QLMarketData_Packet in = stored;
  in.ABData.Sec.nBidPrice[0] = 100950;
  in.ABData.Sec.nAskPrice[0] = -1;  // taken as it comes
  in.ABData.Sec.nAskPrice[1] = 101250;
  in.ABData.Sec.iBidVol[0] = 1;
  store.ProcessMarketData(&in, kBestOnly, in.nTime);
  QL_AskBid expected = before;
  expected.Sec.nBidPrice[0] = 100950;
  expected.Sec.nAskPrice[0] = -1;
  EXPECT_EQ(0, std::memcmp(&stored.ABData, &expected, sizeof expected));
}

// ---------------------------------------------------------------------------
// Order queue, extra data and flags.

TEST(MergeQueue, MergedWithSnapshotsOnlyInLevelTwoMainland) {
  // The order queue is merged only for markets 0 and 1 at data level 2. Level 1, market 2 and
  // market 6 leave the new detail at 0.
  struct Case {
    int market, level;
    bool taken;
  } cases[] = {{0, 2, true}, {1, 2, true}, {1, 1, false}, {2, 2, false}, {6, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "market " << c.market << " level " << c.level);
    Store store(c.market, c.level, 10);
    QLMarketData_Packet& stored = store.At(kShare);
    Quote(stored);
    stored.OrderQueue.Order.nAskPrice = 101100;
    QLMarketData_Packet in = stored;
    in.OrderQueue.Order.nAskOrders = 2;
    in.OrderQueue.Order.nAskDetail[1] = 300;
    store.ProcessMarketData(&in, kShare, in.nTime);
    EXPECT_EQ(stored.OrderQueue.Order.nAskDetail[1], c.taken ? 300 : 0);
  }
}

// Equal queues return 0 and leave the flags untouched. One differing word, even the last detail
// entry, returns 0x04, sets that bit and copies the entire queue.
TEST(MergeQueue, CheckTakesTheWholeQueueOnAnyDifference) {
  Store store(1, 2, 10);
  // in is a copy of the zeroed stored packet, so the first check starts from two identical
  // packets.
  QLMarketData_Packet stored, in;
  std::memset(&stored, 0, sizeof stored);
  in = stored;
  int flags = 0;
  EXPECT_EQ(store.Check_OrderQueue(kShare, &stored, &in, flags), 0);
  EXPECT_EQ(flags, 0);
  in.OrderQueue.Order.nBidDetail[49] = 7;
  EXPECT_EQ(store.Check_OrderQueue(kShare, &stored, &in, flags), 0x04);
  EXPECT_EQ(flags, 0x04);
  EXPECT_EQ(0, std::memcmp(&stored.OrderQueue, &in.OrderQueue, sizeof in.OrderQueue));
}

// The extra data is four 32-bit words, read and written here as 16 raw bytes, and the rules depend
// on the class in nType. Shares take the first three words with -1 as absent. Funds flag a change
// in word 1 as a trade change. Bonds take all four words as sent. Class 0x60 takes nothing.
// Futures flag word 0 as a trade change, treat -1 as absent in it and ignore words 2 and 3.
// Options treat a negative word 1 as absent.
TEST(MergeChecks, ExtraDataByClass) {
  struct Case {
    const char* what;
    int type;
    int32_t stored[4], incoming[4], expected[4];
    int bits;
  } cases[] = {
      {"share: three words, -1 absent", 0x10, {1, 2, 3, 4}, {5, -1, 7, 8}, {5, 2, 7, 4}, 0x01},
      {"share: unchanged", 0x10, {1, 2, 3, 4}, {1, 2, 3, 9}, {1, 2, 3, 4}, 0},
      {"fund: IOPV is a trade field", 0x20, {1, 2, 3, 4}, {1, 6, 7, 8}, {1, 6, 3, 4}, 0x03},
      {"fund: net value", 0x20, {1, 2, 3, 4}, {5, -1, 3, 4}, {5, 2, 3, 4}, 0x01},
      {"bond: all four words even when -1", 0x30, {1, 2, 3, 4}, {-1, -1, -1, -1},
       {-1, -1, -1, -1}, 0},
      {"bond: the gage counts", 0x30, {1, 2, 3, 4}, {1, 2, 3, 5}, {1, 2, 3, 5}, 0x01},
      {"class 0x60: nothing", 0x60, {1, 2, 3, 4}, {5, 6, 7, 8}, {1, 2, 3, 4}, 0},
      {"futures: pre-settlement", 0x70, {1, 2, 3, 4}, {5, 2, 7, 8}, {5, 2, 3, 4}, 0x03},
      {"futures: pre-position, -1 absent", 0x70, {1, 2, 3, 4}, {-1, 6, 3, 4}, {1, 6, 3, 4}, 0x01},
      {"options: negative pre-position absent", 0x90, {1, 2, 3, 4}, {1, -3, 3, 4}, {1, 2, 3, 4},
       0},
  };
  Store store(1, 2, 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QLMarketData_Packet work, in;
    std::memset(&work, 0, sizeof work);
    work.nType = c.type;
    std::memcpy(&work.Exdata, c.stored, 16);
    in = work;
    std::memcpy(&in.Exdata, c.incoming, 16);
    int flags = 0;
    // The third argument is 0 in every case; bit 0 of the expected flags is the return value.
    EXPECT_EQ(store.Check_Exdata(&work, &in, 0, flags), c.bits & 1);
    EXPECT_EQ(0, std::memcmp(&work.Exdata, c.expected, 16));
    EXPECT_EQ(flags, c.bits);
  }
}

// Open interest in the futures extension is taken for class 0x70 and class 0x90, a 0 included, and
// such a change sets 0x03. A -1 for a future and any value for a share class leave the stored 500.
TEST(MergeChecks, OpenInterestOfFuturesAndOptions) {
  struct Case {
    int type;
    int32_t incoming, expected;
    int bits;
  } cases[] = {{0x70, 12345, 12345, 0x03}, {0x90, 0, 0, 0x03}, {0x70, -1, 500, 0},
               {0x10, 12345, 500, 0}};
  Store store(1, 2, 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.type << " incoming " << c.incoming);
    QLMarketData_Packet work, in;
    std::memset(&work, 0, sizeof work);
    work.nType = c.type;
    work.ABData.Sec.Ext.Futures.nPositions = 500;
    in = work;
    in.ABData.Sec.Ext.Futures.nPositions = c.incoming;
    int flags = 0;
    store.Check_Exdata(&work, &in, 0, flags);
    EXPECT_EQ(work.ABData.Sec.Ext.Futures.nPositions, c.expected);
    EXPECT_EQ(flags, c.bits);
  }
}

// Text flags are compared as C strings, so the bytes after a NUL and the free text from byte 42 on
// do not count. When a difference is found, the first 43 bytes of free text are copied, along with
// the prefix and the single-character flags.
TEST(MergeChecks, Flags) {
  Store store(1, 2, 10);
  QLMarketData_Packet work;
  std::memset(&work, 0, sizeof work);
  std::memcpy(work.chDividenIndicator, "AB\0x", 4);
  std::memcpy(work.chFreeText, std::string(44, 'a').c_str(), 44);
  QLMarketData_Packet in = work;

  // Equal as strings: nothing taken, even where bytes behind a NUL differ or
  // the text differs from byte 42 on.
  std::memcpy(in.chDividenIndicator, "AB\0y", 4);
  in.chFreeText[42] = 'b';
  in.chFreeText[43] = 'c';
  int flags = 0;
  // With no difference that counts, the call is expected to return 1 while leaving the flags at 0
  // and copying nothing.
  EXPECT_EQ(store.Check_Flags(&work, &in, flags), 1);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(work.chDividenIndicator[3], 'x');
  EXPECT_EQ(work.chFreeText[42], 'a');

  // A difference within 42 bytes takes the first 43.
  in.chFreeText[41] = 'z';
  in.chTradeFlag = 'T';
  in.chOrderIndicator = 'O';
  in.chVolaIndicator = 'V';
  in.chStatusFlag = 'S';
  std::memcpy(in.chPrefix, "Y", 2);
  // The flags still hold 0 from the first call, so after this call they hold only what it set.
  store.Check_Flags(&work, &in, flags);
  EXPECT_EQ(flags, 0x01);
  EXPECT_EQ(work.chFreeText[41], 'z');
  EXPECT_EQ(work.chFreeText[42], 'b');
  // Byte 43 lies past the 43 copied bytes and keeps its old 'a'.
  EXPECT_EQ(work.chFreeText[43], 'a');
  EXPECT_EQ(std::string(work.chPrefix), "Y");
  EXPECT_EQ(work.chTradeFlag, 'T');
  EXPECT_EQ(work.chOrderIndicator, 'O');
  EXPECT_EQ(work.chVolaIndicator, 'V');
  EXPECT_EQ(work.chStatusFlag, 'S');
}

// ---------------------------------------------------------------------------
// Indexes.

// An SH index during the day.
void IndexQuote(QLMarketData_Packet& p) {
  // An index packet with round values, so the turnover delta and the direction against the
  // previous close are easy to compute.
  p.nDate = kDate;
  p.nTime = 36000;
  p.nPreClose = 29900000;
  p.nOpen = 29950000;
  p.nHigh = 30050000;
  p.nLow = 29900000;
  p.nMatch = 30000000;
  p.nMatchItems = 1000;
  p.iVolume = 5000000;
  p.iTurnover = 800000000;
  p.iBuyVolume = 1;
  p.iSaleVolume = 2;
  p.nCurrentVol = 11;
  p.nPrePrice = 22;
  QL_AskBid::QL_AB_Index& ix = p.ABData.Indexs;
  ix.preSZ = 1;
  ix.nZgb = 2;
  ix.nStocks = 1500;
  ix.nZDP[0] = 700;
  ix.lastmgsy = 3;
  ix.mmb = 4;
  // The eight bytes include the terminating NUL of the seven-character code.
  std::memcpy(ix.chFirstCode[0], "6000001", 8);
}

// An index merge during the day returns 1. It takes match, trade count, volume, turnover and buy
// and sell volumes. It derives the latest trade volume and direction marks itself, and takes only
// some of the index block fields.
TEST(MergeIndex, TradingIndexTakesValuesAndDerivesItsMarks) {
  Store store(1, 2, 10);
  QLMarketData_Packet& stored = store.At(kIndex);
  IndexQuote(stored);
  const QLMarketData_Packet before = stored;
  QLMarketData_Packet in = stored;
  in.nTime = 36003;
  in.nMatch = 30100000;
  in.nMatchItems = 1010;
  in.iVolume = 5100000;
  in.iTurnover = 800600000;
  in.iBuyVolume = 31;
  in.iSaleVolume = 32;
  in.chTradeFlag = 'T';
  QL_AskBid::QL_AB_Index& ix = in.ABData.Indexs;
  ix.preSZ = 91;      // not merged
  ix.lastmgsy = 93;   // not merged
  ix.mmb = 94;        // not merged
  ix.nZgb = 92;
  ix.nStocks = 1501;
  ix.nZDP[2] = 5;
  ix.nBidMoney = 6;
  std::memcpy(ix.chFirstCode[0], "6000999", 7);
  // The byte after the seven code characters must not be copied.
  ix.chFirstCode[0][7] = 'x';  // only seven bytes of a code
  ix.nLastMarkup[4] = 7;
  // With volume above zero the index is trading, so this extra-data word must not be taken.
  in.Exdata.Indexs.nPERation1 = 8;  // extra data is merged only before the opening

  EXPECT_EQ(store.ProcessMarketData(&in, kIndex, in.nTime), 1);

  QLMarketData_Packet expected = before;
  expected.nTime = 36003;
  expected.nMatch = 30100000;
  expected.nMatchItems = 1010;
  expected.iVolume = 5100000;
  expected.iTurnover = 800600000;
  expected.iBuyVolume = 31;
  expected.iSaleVolume = 32;
  expected.chTradeFlag = 'T';  // cleared by the index rule, then taken as a flag
  // For an index the latest trade volume is the turnover delta: 800600000 - 800000000 = 600000.
  expected.nCurrentVol = 600000;  // the turnover added
  expected.nPrePrice = 30000000;
  // Without a tick, the direction is judged from the previous close: up.
  expected.chMatchFlag = 0x20;
  // The first move in the history is up, stored as the value 2 in bits 8 and 9.
  expected.nTickFlag = 0x200;
  expected.nTranslateFlag = kBookReady;  // later index blocks decode as deltas
  QL_AskBid::QL_AB_Index& ex = expected.ABData.Indexs;
  ex.nZgb = 92;
  ex.nStocks = 1501;
  ex.nZDP[2] = 5;
  ex.nBidMoney = 6;
  std::memcpy(ex.chFirstCode[0], "6000999", 7);
  ex.nLastMarkup[4] = 7;
  // nTickItems[0] is not raised for an index.
  EXPECT_TRUE(SamePacket(stored, expected));
}

// nTickFlag keeps five two-bit moves. On each change the history shifts right by two and the new
// move goes into bits 8 and 9, as 2 for up or 1 for down. An unchanged value leaves the whole
// history as it was.
TEST(MergeIndex, DirectionHistoryKeepsTheLastFiveMoves) {
  Store store(1, 2, 10);
  QLMarketData_Packet& stored = store.At(kIndex);
  IndexQuote(stored);
  // Each value is compared with the previous close, as an index never
  // counts ticks in a store without a tick store.
  const struct {
    int32_t value;
    int32_t tickFlag;
    int matchFlag;
  } steps[] = {{30000000, 0x200, 0x20},   // up
               {30100000, 0x280, 0x20},   // up
               {29800000, 0x1A0, 0x10},   // down: bits 8-9 = 1, bits 6-7 = 2
               {29900000, 0x1A0, 0x00}};  // unchanged: history kept
  // Turnover rises by 1000 on each step, so every step counts as a trade update.
  int64_t turnover = stored.iTurnover;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.value);
    QLMarketData_Packet in = stored;
    in.nMatch = s.value;
    in.iTurnover = turnover += 1000;
    store.ProcessMarketData(&in, kIndex, in.nTime);
    EXPECT_EQ(stored.nTickFlag, s.tickFlag);
    EXPECT_EQ(static_cast<unsigned char>(stored.chMatchFlag), s.matchFlag);
  }
  EXPECT_EQ((stored.nTickFlag >> 8) & 3, 1);
  EXPECT_EQ((stored.nTickFlag >> 6) & 3, 2);

  // Only the low 16 bits shift, and eight of them stay.
  stored.nTickFlag = 0x7F2345;
  QLMarketData_Packet in = stored;
  in.nMatch = 30000000;
  in.iTurnover += 1000;
  store.ProcessMarketData(&in, kIndex, in.nTime);
  EXPECT_EQ(stored.nTickFlag, 0x2D1);
}

// An index in market 0 or 1 with zero volume is treated as before the opening. Its high and low
// are taken as sent, even -1. Tick counts, tick sizes, turnover and the direction history are
// cleared, and the extra data is taken. Market 2 keeps all of these, and both kinds return 1.
TEST(MergeIndex, MainlandIndexBeforeTheOpeningResetsItsCounters) {
  struct Case {
    int market;
    bool reset;
  } cases[] = {{0, true}, {1, true}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.market);
    Store store(c.market, 2, 10);
    QLMarketData_Packet& stored = store.At(kIndex);
    IndexQuote(stored);
    stored.iVolume = 0;
    stored.iTurnover = 100;
    stored.nTickFlag = 0x280;
    stored.nTickItems[0] = 1;
    stored.nTickItems[3] = 4;
    stored.nTickSize[1] = 9;
    QLMarketData_Packet in = stored;
    in.iVolume = 0;
    in.iTurnover = 100;
    in.nMatch = 29950000;
    in.nHigh = -1;
    in.nLow = -1;
    in.Exdata.Indexs.nPERation1 = -1;
    EXPECT_EQ(store.ProcessMarketData(&in, kIndex, in.nTime), 1);

    EXPECT_EQ(stored.nMatch, 29950000);
    if (c.reset) {
      EXPECT_EQ(stored.nHigh, -1);  // taken as they come
      EXPECT_EQ(stored.nLow, -1);
      EXPECT_EQ(stored.nTickItems[0], 0);
      EXPECT_EQ(stored.nTickItems[3], 0);
      EXPECT_EQ(stored.nTickSize[1], 0);
      // The incoming turnover of 100 is not kept: before the opening the turnover is reset to 0.
      EXPECT_EQ(stored.iTurnover, 0);
      EXPECT_EQ(stored.nTickFlag, 0);
      EXPECT_EQ(stored.Exdata.Indexs.nPERation1, -1);
    } else {
      EXPECT_EQ(stored.nHigh, 30050000);
      EXPECT_EQ(stored.nTickItems[3], 4);
      EXPECT_EQ(stored.iTurnover, 100);
      EXPECT_EQ(stored.Exdata.Indexs.nPERation1, 0);
    }
  }
}

// When turnover falls, an index takes only the new previous close and the book mark, still
// returning 1. Match, volume and the index block keep their stored values.
TEST(MergeIndex, FallingTurnoverTakesOnlyThePreviousClose) {
  Store store(1, 2, 10);
  QLMarketData_Packet& stored = store.At(kIndex);
  IndexQuote(stored);
  const QLMarketData_Packet before = stored;
  QLMarketData_Packet in = stored;
  in.nPreClose = 29800000;
  in.nMatch = 30100000;
  in.iVolume += 1;
  in.iTurnover -= 1;
  in.ABData.Indexs.nStocks = 1;
  EXPECT_EQ(store.ProcessMarketData(&in, kIndex, in.nTime), 1);
  QLMarketData_Packet expected = before;
  expected.nPreClose = 29800000;
  expected.nTranslateFlag = kBookReady;
  EXPECT_TRUE(SamePacket(stored, expected));
}

// With turnover unchanged, the stored latest trade volume 11 and previous price 22 stay, even
// though the value moved.
TEST(MergeIndex, UnchangedTurnoverKeepsTheLatestTradeVolume) {
  Store store(1, 2, 10);
  QLMarketData_Packet& stored = store.At(kIndex);
  IndexQuote(stored);
  QLMarketData_Packet in = stored;
  in.nMatch = 30000500;
  store.ProcessMarketData(&in, kIndex, in.nTime);
  EXPECT_EQ(stored.nCurrentVol, 11);
  EXPECT_EQ(stored.nPrePrice, 22);

  // Once the stored volume is 0, the latest trade volume becomes 0, although the incoming volume
  // is still 5000000.
  stored.iVolume = 0;  // a day without volume yet
  store.ProcessMarketData(&in, kIndex, in.nTime);
  EXPECT_EQ(stored.nCurrentVol, 0);
}

// ---------------------------------------------------------------------------
// Name changes.

TEST(MergeName, NewNameIsCutToSixteenBytesAndCounted) {
  // A longer new name is cut to 16 bytes and the rest of the 48 bytes compared here is zeroed. The
  // head's client name-change counter rises once.
  Store store(1, 2, 10);
  QLMarketData_Packet& stored = store.At(kShare);
  Quote(stored);
  std::strcpy(stored.chName, "an old name of 22 bytes");
  QLMarketData_Packet in = stored;
  // Clearing the field first makes the incoming name's tail zero, so only the cut and the clearing
  // of the stored tail are under test.
  std::memset(in.chName, 0, sizeof in.chName);
  std::strcpy(in.chName, "\xD0\xC2\xC3\xFB\xB3\xC6 longer than 16");

  store.ProcessMarketData(&in, kShare, in.nTime);
  char expected[48] = {};
  std::memcpy(expected, "\xD0\xC2\xC3\xFB\xB3\xC6 longer th", 16);
  // The rest of the field is cleared: no tail of the old name survives.
  EXPECT_EQ(0, std::memcmp(stored.chName, expected, sizeof expected));
  EXPECT_EQ(store.GetMarketDataHead()->nStkNameChangeCountForClient, 1);

  // The same name again, or none, is no change.
  QLMarketData_Packet same = stored;
  store.ProcessMarketData(&same, kShare, same.nTime);
  same.chName[0] = '\0';
  store.ProcessMarketData(&same, kShare, same.nTime);
  EXPECT_EQ(0, std::memcmp(stored.chName, expected, sizeof expected));
  EXPECT_EQ(store.GetMarketDataHead()->nStkNameChangeCountForClient, 1);
}

// ---------------------------------------------------------------------------
// The recording role, which may drop a merge or keep part of it.

TEST(MergeRecordingRole, FallingVolumeIsIgnored) {
  // In processor type 0, a drop in volume discards the whole merge. The record and the whole head
  // keep their bytes, and the call returns 0.
  Store store(1, 2, 10, /*processorType=*/0);
  QLMarketData_Packet& stored = store.At(kShare);
  Quote(stored);
  const QLMarketData_Packet before = stored;
  const QLMarketData_Head head = *store.GetMarketDataHead();
  QLMarketData_Packet in = stored;
  in.iVolume -= 1;
  in.nMatch += 100;
  in.nOpen += 100;
  in.nTime += 5;
  EXPECT_EQ(store.ProcessMarketData(&in, kShare, in.nTime), 0);
  EXPECT_TRUE(SamePacket(stored, before));
  EXPECT_EQ(0, std::memcmp(store.GetMarketDataHead(), &head, sizeof head));
}

// A changed time with nothing else new is no change in this role, so even the time and the tick
// count stay as they were.
TEST(MergeRecordingRole, NoChangeStoresNothing) {
  Store store(1, 2, 10, 0);
  QLMarketData_Packet& stored = store.At(kShare);
  Quote(stored);
  const QLMarketData_Packet before = stored;
  QLMarketData_Packet in = stored;
  in.nTime += 5;  // a time alone is no change
  store.ProcessMarketData(&in, kShare, in.nTime);
  EXPECT_TRUE(SamePacket(stored, before));
}

// A real change stores the whole packet, raises the tick count by one and moves the head's last
// time to the packet's time.
TEST(MergeRecordingRole, ChangeIsStoredAndCounted) {
  Store store(1, 2, 10, 0);
  QLMarketData_Packet& stored = store.At(kShare);
  Quote(stored);
  QLMarketData_Packet expected = stored;
  QLMarketData_Packet in = stored;
  in.nTime += 5;
  in.nOpen += 100;
  store.ProcessMarketData(&in, kShare, in.nTime);
  expected.nTime += 5;
  expected.nOpen += 100;
  expected.nTickItems[0] += 1;
  EXPECT_TRUE(SamePacket(stored, expected));
  EXPECT_EQ(store.GetMarketDataHead()->nLastTime, expected.nTime);
}

// When only the order queue differs, only the queue is stored. Time, tick count and the head's
// last time, which stays 0 in a fresh store, are left alone.
TEST(MergeRecordingRole, QueueAloneKeepsOnlyTheQueue) {
  Store store(1, 2, 10, 0);
  QLMarketData_Packet& stored = store.At(kShare);
  Quote(stored);
  QLMarketData_Packet expected = stored;
  QLMarketData_Packet in = stored;
  in.nTime += 5;
  in.nTickItems[0] = 99;  // bookkeeping of the incoming packet is not taken
  in.OrderQueue.Order.nBidOrders = 3;
  store.ProcessMarketData(&in, kShare, in.nTime);
  expected.OrderQueue.Order.nBidOrders = 3;
  EXPECT_TRUE(SamePacket(stored, expected));
  EXPECT_EQ(store.GetMarketDataHead()->nLastTime, 0);
}

// An index in this role is skipped when time, value and volume all repeat, or when the prices
// repeat within 6 seconds, or when the prices repeat with unchanged turnover. After 7 seconds with
// new turnover, or with a new value, it is merged and the call returns 1.
TEST(MergeRecordingRole, IndexSkips) {
  struct Case {
    const char* what;
    int timeStep;
    int32_t match;
    int64_t volumeStep, turnoverStep;
    bool merged;
  } cases[] = {
      {"same time, value and volume", 0, 30000000, 0, 1000, false},
      {"same prices within 7 seconds", 6, 30000000, 100, 1000, false},
      {"same prices, same turnover", 60, 30000000, 100, 0, false},
      {"same prices after 7 seconds with new turnover", 7, 30000000, 100, 1000, true},
      {"a new value", 1, 30000100, 100, 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store store(1, 2, 10, 0);
    QLMarketData_Packet& stored = store.At(kIndex);
    IndexQuote(stored);
    QLMarketData_Packet in = stored;
    in.nTime += c.timeStep;
    in.nMatch = c.match;
    in.iVolume += c.volumeStep;
    in.iTurnover += c.turnoverStep;
    EXPECT_EQ(store.ProcessMarketData(&in, kIndex, in.nTime), c.merged ? 1 : 0);
    // A skipped merge leaves the stored volume at 5000000, the figure IndexQuote set.
    EXPECT_EQ(stored.iVolume, c.merged ? in.iVolume : 5000000);
  }
}

// ---------------------------------------------------------------------------
// Arbitrary packets, as a hostile or broken stream may decode them: every
// class, role and book rule runs on extreme values without undefined
// behaviour (the sanitizer builds check this) and touches only its record.

TEST(MergeHostileValues, ArbitraryPacketsChangeOnlyTheirRecord) {
  // A fixed seed makes every run use the same bytes, so a failure can be repeated.
  std::mt19937 rng(20261211);
  auto randomize = [&](QLMarketData_Packet& p) {
    auto* bytes = reinterpret_cast<unsigned char*>(&p);
    for (size_t i = 0; i < sizeof p; ++i) {
      // Mostly extremes and small values, where arithmetic goes wrong.
      const unsigned r = rng();
      // The low two bits of each draw choose 0xFF, 0x80 or 0, each a quarter of the time, or else
      // bits 8 to 15 of the draw.
      bytes[i] = (r & 3) == 0 ? 0xFF : (r & 3) == 1 ? 0x80 : (r & 3) == 2 ? 0 : (r >> 8) & 0xFF;
    }
  };
  // Markets 0, 1, 6 and 12 are combined with processor types 0, 1 and 2, and each combination gets
  // its own fresh store.
  for (int market : {0, 1, 6, 12}) {
    for (int role : {0, 1, 2}) {
      Store store(market, 2, 10, role);
      for (int round = 0; round < 200; ++round) {
        // round % kRecords walks records 2 to 9 in turn, so each class is hit 25 times per store.
        const int record = kShare + round % kRecords;
        QLMarketData_Packet& stored = store.At(record);
        randomize(stored);
        QLMarketData_Packet in;
        randomize(in);
        // The neighbour is kIndex when the target is kShare, and kShare otherwise. It is
        // snapshotted before the merge to show that no bytes spill into another record.
        const std::vector<char> neighbour =
            Bytes(&store.At(record == kShare ? kIndex : kShare), sizeof(QLMarketData_Packet));
        // Every third round passes -1, so the path that reads the clock is exercised as well.
        store.ProcessMarketData(&in, record, round % 3 == 0 ? -1 : in.nTime);
        EXPECT_EQ(neighbour, Bytes(&store.At(record == kShare ? kIndex : kShare),
                                   sizeof(QLMarketData_Packet)));
      }
    }
  }
}

}  // namespace
