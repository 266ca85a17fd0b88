// Older tick records: hand-written records of each part (time forms, the
// main part's price, volume and turnover, ticks of type class 0x80, the
// book's change bits, the repair of a crossed book, the index part with its
// code lists), and records that run past their bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "QLSave/QLSaveData.h"
#include "QLSave/recording/RecordingFormats.h"
#include "tests/QLSave/DecodeResultPrinting.h"
#include "tests/QLSave/recording/RecordingFixtures.h"

namespace {

using namespace recording_test;

constexpr int32_t kInside = 0x800000;
constexpr int32_t kOutside = 0x400000;

// Decodes one record as tick `index` of ticks, with exactly its bytes.
QLRecord::DecodeResult DecodeWhy(const Bytes& record, int index, QL_Tick_Packet* ticks, int type,
                                 int depth = 5) {
  ExactCopy b(record);
  return QLRecord::DecodeOlderTickRecord(b.get(), b.size(), index, ticks, type, depth);
}

// The record's length, or 0 when refused (as the exported form says).
int Decode(const Bytes& record, int index, QL_Tick_Packet* ticks, int type, int depth = 5) {
  return DecodeWhy(record, index, ticks, type, depth).Or(0);
}

TEST(OlderTickRecord, TimeForms) {
  struct Case {
    Bytes record;
    int32_t time;
  } cases[] = {
      {{0x02, 0x05}, 5},               // L 2: time only
      {{0x02, 0x3F}, 63},              // 6 bits in one byte
      {{0x03, 0x40, 0x01}, 64},        // and byte 2 as bits 6-13
      {{0x04, 0x80, 0x00, 0x01}, 16384},  // and byte 3 as bits 14-21
  };
  for (const Case& c : cases) {
    QL_Tick_Packet t[1] = {Zeroed<QL_Tick_Packet>()};
    t[0].chTradeFlag = 'X';
    ASSERT_EQ(Decode(c.record, 0, t, 0x10), int(c.record.size()));
    QL_Tick_Packet want = Zeroed<QL_Tick_Packet>();
    want.nTime = c.time;
    EXPECT_TRUE(SameBytes(t[0], want)) << c.time;  // everything else 0, the flag too
  }
}

TEST(OlderTickRecord, MainPart) {
  QL_Tick_Packet t[2] = {Zeroed<QL_Tick_Packet>(), Zeroed<QL_Tick_Packet>()};
  t[0].nTime = 100 | kInside;
  t[0].nPrice = 1000;
  t[0].iVolume = 300;
  t[0].iTurnover = 500;

  // +2 s; chgflag 0; E 0x10: an outside trade; one price byte 0 (k = 1).
  ASSERT_EQ(Decode({0x05, 0x02, 0x00, 0x10, 0x00}, 1, t, 0x10), 5);
  EXPECT_EQ(t[1].nTime, 102 | kOutside);  // the previous mark is dropped
  EXPECT_EQ(t[1].nPrice, 1000);

  // Divisor 10 (0x40), k = 0, E 0x0D: the price falls by 5 x 10.
  ASSERT_EQ(Decode({0x44, 0x00, 0x00, 0x0D}, 1, t, 0x10), 4);
  EXPECT_EQ(t[1].nPrice, 950);

  // Volume size 2 (0x48 0x01: 200), turnover size 7 (computed): 1000 x 200
  // / 10000 = 20 more turnover; with turnover size 0 the turnover stays.
  ASSERT_EQ(Decode({0x06, 0x00, 0x5C, 0x00, 0x48, 0x01}, 1, t, 0x10), 6);
  EXPECT_EQ(t[1].iVolume, 500);
  EXPECT_EQ(t[1].iTurnover, 520);
  ASSERT_EQ(Decode({0x06, 0x00, 0x40, 0x00, 0x48, 0x01}, 1, t, 0x10), 6);
  EXPECT_EQ(t[1].iTurnover, 500);

  // Three price bytes (k = 4): bits 3-26. A fourth byte whose low five bits
  // are 0 adds nothing and is passed over; another is the trade flag.
  ASSERT_EQ(Decode({0x08, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x20}, 1, t, 0x10), 8);
  EXPECT_EQ(t[1].nPrice, 1000 + 9);
  EXPECT_EQ(t[1].chTradeFlag, 0);
  ASSERT_EQ(Decode({0x08, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x21}, 1, t, 0x10), 8);
  EXPECT_EQ(t[1].chTradeFlag, 0x21);
}

TEST(OlderTickRecord, BestPriceClassCountsTicks) {
  // A main part, and an extension block announced but not read: result L.
  QL_Tick_Packet t[3] = {Zeroed<QL_Tick_Packet>(), Zeroed<QL_Tick_Packet>(),
                         Zeroed<QL_Tick_Packet>()};
  t[1].nPrice = 5000;
  t[1].nHigh = 4990;
  ASSERT_EQ(Decode({0x24, 0x00, 0x00, 0x01, 0x02, 0x00}, 2, t, 0x80), 4);
  EXPECT_EQ(t[2].iVolume, 3);
  EXPECT_EQ(t[2].nPrice, 5001);
  EXPECT_EQ(t[2].nHigh, 5001);
  EXPECT_EQ(t[2].nLow, 5001);
}

TEST(OlderTickRecord, BestPriceClassEndsAtItsMainPartWhateverBit5Says) {
  // Two records 0x24 0x05 0x00 0x01 back to back: L 4 with bit 5 set, +5 s,
  // chgflag 0, E 0x01 (k = 0: price +1). Byte L is the second record's
  // first byte, not an extension length.
  const Bytes two = {0x24, 0x05, 0x00, 0x01, 0x24, 0x05, 0x00, 0x01};
  QL_Tick_Packet t[2] = {Zeroed<QL_Tick_Packet>(), Zeroed<QL_Tick_Packet>()};
  ASSERT_EQ(Decode(two, 0, t, 0x80), 4);
  ASSERT_EQ(Decode(Bytes(two.begin() + 4, two.end()), 1, t, 0x80), 4);
  EXPECT_EQ(t[1].nTime, 10);
  EXPECT_EQ(t[1].nPrice, 2);
  EXPECT_EQ(t[1].iVolume, 2);
}

TEST(OlderTickRecord, BookCodePastTheRecordKeepsWhatCameBefore) {
  // L 2 with an extension block (0x22), +5 s; X 4, extflag 0 (both sides
  // per level), bsflag 0x80 (bid prices), change bits 0xC0 (levels 0 and
  // 1); level 0 +1 (0x01) ends at 7, within L + X + 4 = 10; level 1's price
  // code (0x60: four bytes) would end at 11. The record ends there with 0;
  // the tick is the previous one's copy, 5 s on, with level 0 moved.
  const Bytes record = {0x22, 0x05, 0x04, 0x00, 0x80, 0xC0, 0x01, 0x60, 0x00, 0x00, 0x00};
  QL_Tick_Packet t[2] = {Zeroed<QL_Tick_Packet>(), Zeroed<QL_Tick_Packet>()};
  t[0].nTime = 100;
  t[0].nPrice = t[0].nOpen = t[0].nHigh = t[0].nLow = 1000;
  t[0].iVolume = 300;
  t[0].chTradeFlag = 'X';
  t[0].ABData.Sec.nBidPrice[0] = 1000;
  t[0].ABData.Sec.nBidPrice[1] = 999;
  EXPECT_EQ(Decode(record, 1, t, 0x10), 0);
  QL_Tick_Packet want = t[0];
  want.nTime = 105;
  want.ABData.Sec.nBidPrice[0] = 1001;
  EXPECT_TRUE(SameBytes(t[1], want));
}

TEST(OlderTickRecord, ChangeBitsOfTheBook) {
  // Depth 5, both sides per level with prices and levels announced
  // (bsflag 0xCC) but none flagged: 20 bits in 3 bytes, then the trade flag.
  QL_Tick_Packet t[1] = {Zeroed<QL_Tick_Packet>()};
  ASSERT_EQ(Decode({0x22, 0x00, 0x07, 0x00, 0xCC, 0x00, 0x00, 0x00, 0x5A}, 0, t, 0x10), 9);
  EXPECT_EQ(t[0].chTradeFlag, 'Z');
  // A future adds six bits: 26 in 4 bytes.
  ASSERT_EQ(Decode({0x22, 0x00, 0x08, 0x00, 0xCC, 0x00, 0x00, 0x00, 0x00, 0x5A}, 0, t, 0x70), 10);
  EXPECT_EQ(t[0].chTradeFlag, 'Z');
}

TEST(OlderTickRecord, BookLevelsAndFuturesExtras) {
  // A future at depth 2, first record: price 0; bsflag 0xCC; bits: bid
  // prices 10, bid levels 01, ask prices 00, ask levels 10, futures 1001;
  // bid price code +3 (the best bid from the price 0 + 3), bid level 1
  // volume 7, ask level 0 volume 9, open interest +25 (0x11 0x06), the
  // first extra word +4.
  const Bytes record = {0x22, 0x00, 0x0C, 0x00, 0xCC, 0x92, 0x90, 0x03,
                        0x07, 0x09, 0x11, 0x06, 0x04, 0x41};
  QL_Tick_Packet t[1] = {Zeroed<QL_Tick_Packet>()};
  ASSERT_EQ(Decode(record, 0, t, 0x70, 2), 14);
  const auto& book = t[0].ABData.Sec;
  EXPECT_EQ(book.nBidPrice[0], 3);
  EXPECT_EQ(book.nBidPrice[1], 3);  // unflagged: the level above
  EXPECT_EQ(book.iBidVol[1], 7);
  EXPECT_EQ(book.iAskVol[0], 9);
  EXPECT_EQ(book.Ext.Futures.nPositions, 25);
  EXPECT_EQ(t[0].ExtData.ETF.nNetValue, 4);
  EXPECT_EQ(t[0].chTradeFlag, 'A');
}

TEST(OlderTickRecord, CrossedPreviousBookIsRepaired) {
  // Depth 3: the tick before has bids 9, 8, 7 and asks 10, 11, 0 (a 0
  // counts as a price: 11 > 0 crosses); a record at index 2 with a book
  // part gives it the prices and volumes of tick 0. The record's own tick
  // keeps what it copied.
  QL_Tick_Packet t[3] = {Zeroed<QL_Tick_Packet>(), Zeroed<QL_Tick_Packet>(),
                         Zeroed<QL_Tick_Packet>()};
  const int32_t bids[3] = {9, 8, 7}, asks0[3] = {10, 11, 12}, asks1[3] = {10, 11, 0};
  for (int l = 0; l < 3; ++l) {
    t[0].ABData.Sec.nBidPrice[l] = t[1].ABData.Sec.nBidPrice[l] = bids[l];
    t[0].ABData.Sec.nAskPrice[l] = asks0[l];
    t[1].ABData.Sec.nAskPrice[l] = asks1[l];
    t[0].ABData.Sec.iAskVol[l] = 1;
    t[1].ABData.Sec.iAskVol[l] = 2;
  }
  const Bytes record = {0x22, 0x00, 0x04, 0x00, 0x00, 0x41};
  ASSERT_EQ(Decode(record, 2, t, 0x10, 3), 6);
  EXPECT_EQ(t[1].ABData.Sec.nAskPrice[2], 12);
  EXPECT_EQ(t[1].ABData.Sec.iAskVol[2], 1);
  EXPECT_EQ(t[2].ABData.Sec.nAskPrice[2], 0);
  EXPECT_EQ(t[2].ABData.Sec.iAskVol[2], 2);
  // Both best prices 0: never repaired.
  QL_Tick_Packet z[3] = {t[0], Zeroed<QL_Tick_Packet>(), Zeroed<QL_Tick_Packet>()};
  z[1].ABData.Sec.nAskPrice[1] = 11;
  ASSERT_EQ(Decode(record, 2, z, 0x10, 3), 6);
  EXPECT_EQ(z[1].ABData.Sec.nAskPrice[1], 11);
}

TEST(OlderTickRecord, IndexPart) {
  // The first record: change byte 0, the stocks count 0x1234; no room for
  // the change flags: the record ends with the trade flag 0.
  QL_Tick_Packet t[2] = {Zeroed<QL_Tick_Packet>(), Zeroed<QL_Tick_Packet>()};
  t[0].chTradeFlag = 'X';
  ASSERT_EQ(Decode({0x22, 0x00, 0x05, 0x00, 0x00, 0x34, 0x12}, 0, t, 0x00), 7);
  EXPECT_EQ(t[0].ABData.Indexs.nStocks, 0x1234);
  EXPECT_EQ(t[0].chTradeFlag, 0);

  // A later record: nZDP[0] +2 (size 1), the value +5; then the flags
  // 0x88: total +5, and the first-code list with states 1, 3, 2, 0, 1:
  // markups 7, -2 with the code 1 "600000", a cleared entry, 9.
  auto& before = t[0].ABData.Indexs;
  std::memcpy(before.chFirstCode[2], "\x03" "ABCDEF", 7);
  before.nFirstMarkup[2] = 4;
  before.nFirstMarkup[3] = 6;
  const Bytes record = {0x22, 0x00, 0x17, 0x00, 0x42, 0x02, 0x05, 0x88, 0x00, 0x05, 0x78, 0x40,
                        0x07, 0x00, 0xFE, 0xFF, 0x01, '6',  '0',  '0',  '0',  '0',  '0',  0x09,
                        0x00};
  ASSERT_EQ(Decode(record, 1, t, 0x00), 25);
  const auto& ix = t[1].ABData.Indexs;
  EXPECT_EQ(ix.nZDP[0], 2);
  EXPECT_EQ(ix.nIndex, 5);
  EXPECT_EQ(ix.nZsz, 5u);
  const int32_t markups[5] = {7, -2, 0, 6, 9};
  for (int z = 0; z < 5; ++z) EXPECT_EQ(ix.nFirstMarkup[z], markups[z]) << z;
  EXPECT_EQ(std::memcmp(ix.chFirstCode[1], "\x01" "600000", 7), 0);
  EXPECT_EQ(ix.chFirstCode[2][0], 3);  // cleared: byte 1 is 0, byte 0 stays
  EXPECT_EQ(ix.chFirstCode[2][1], 0);
}

TEST(OlderTickRecord, RecordsRunningPastTheirBytesAreRefused) {
  const Bytes records[] = {
      {0x22, 0x00, 0x0C, 0x00, 0xCC, 0x92, 0x90, 0x03, 0x07, 0x09, 0x11, 0x06, 0x04, 0x41},
      {0x08, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x20},
      {0x22, 0x00, 0x17, 0x00, 0x42, 0x02, 0x05, 0x88, 0x00, 0x05, 0x78, 0x40, 0x07, 0x00, 0xFE,
       0xFF, 0x01, '6', '0', '0', '0', '0', '0', 0x09, 0x00},
  };
  for (const Bytes& record : records) {
    for (size_t cut = 0; cut < record.size(); ++cut) {
      QL_Tick_Packet t[2] = {Zeroed<QL_Tick_Packet>(), Zeroed<QL_Tick_Packet>()};
      t[0].nPrice = 1000;
      const QL_Tick_Packet before = t[1];
      EXPECT_EQ(DecodeWhy(Bytes(record.begin(), record.begin() + cut), 1, t, 0x70, 2).reason(),
                QLRecord::Refusal::kPastEnd)
          << cut;
      EXPECT_TRUE(SameBytes(t[1], before)) << cut;
    }
  }
}

}  // namespace
