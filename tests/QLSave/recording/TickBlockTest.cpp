// Tick blocks: heads written byte for byte, hand-written blocks of each head
// form and version read back (period tables, time differences, a coded
// head, reference values of futures and bonds, type classes of the unsigned
// type byte), refused heads, cut blocks, and days of ticks through
// CompressTickData and back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "QLSave/QLSaveData.h"
#include "QLSave/recording/TickBlock.h"
#include "tests/QLSave/recording/MarketSeries.h"
#include "tests/QLSave/recording/RecordingFixtures.h"

namespace {

using namespace recording_test;

constexpr int kDate = 20261211;

TEST(TickBlockHead, HeadsByTypeClass) {
  struct Case {
    const char* what;
    int market, type;
    Bytes head;
  } cases[] = {
      // 12: length, depth byte, type, version 2, previous close 100000,
      // previous volume 123456.
      {"share", 1, 0x10, {0x0C, 0x05, 0x10, 0x02, 0xA0, 0x86, 0x01, 0x00, 0x40, 0xE2, 0x01, 0x00}},
      // 16: and the bond's value 7 at 12.
      {"bond", 1, 0x30, {0x10, 0x05, 0x30, 0x02, 0xA0, 0x86, 0x01, 0x00, 0x40, 0xE2, 0x01, 0x00,
                         0x07, 0x00, 0x00, 0x00}},
      // 20: previous settlement 7 and position 8.
      {"future", 11, 0x70, {0x14, 0x05, 0x70, 0x02, 0xA0, 0x86, 0x01, 0x00, 0x40, 0xE2, 0x01, 0x00,
                            0x07, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}},
      // 24 in market 10: and the previous delta 9.
      {"future of market 10", 10, 0x75,
       {0x18, 0x05, 0x75, 0x02, 0xA0, 0x86, 0x01, 0x00, 0x40, 0xE2, 0x01, 0x00,
        0x07, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    char out[32];
    std::memset(out, 0x5A, sizeof out);
    short begin[1] = {570}, end[1] = {690};
    const int len = compressQLTickHeadData(out, c.market, 5, c.type, 100000, 123456, 110000, 90000,
                                           7, 8, 9, 1, 0, begin, end);
    EXPECT_EQ(Written(out, len), c.head) << c.what;
    EXPECT_EQ(out[len], 0x5A) << c.what;
  }
}

// A share's head (depth 1), then three tick delta records: absolute time
// 34200 and date (0x58 0x2C 0x04, 0x56 0x7E 0x44) with a match block at
// divisor 10000 (price +10: low bits 2, one byte 1); +3 s; +2 s with a
// match block at divisor 1 (price +1, volume +10).
const Bytes kShareHead = {0x0C, 0x01, 0x10, 0x02, 0xA0, 0x86, 0x01, 0x00, 0x40, 0xE2, 0x01, 0x00};
const Bytes kRecords = {0xB8, 0xFF, 0xFF, 0x58, 0x2C, 0x04, 0x56, 0x7E, 0x44, 0x04, 0x42, 0x00,
                        0x01, 0x03, 0x82, 0x04, 0x01, 0x20, 0x0A};
// One period table: two periods (low nibble) and a time difference of one
// hour (high nibble), 570-690 and 780-900.
const Bytes kPeriodTable = {0x12, 0x3A, 0x02, 0xB2, 0x02, 0x0C, 0x03, 0x84, 0x03};

struct Block {
  std::unique_ptr<QL_Tick_Packet[]> ticks;
  int items = 0, type = -1, preClose = -1, depth = -1, periods = -1, timeDif = -1;
  int64_t preVolume = 777;
  short begin[4] = {}, end[4] = {};
};

Block Read(const Bytes& bytes, int date, int items) {
  Block b;
  b.items = items;
  ExactCopy e(bytes);
  b.ticks.reset(CQLSaveData::DecompressTickData(e.get(), date, e.size(), b.items, b.type,
                                                b.preClose, b.preVolume, b.depth, &b.periods,
                                                &b.timeDif, b.begin, b.end));
  return b;
}

TEST(TickBlock, VersionTwoWithoutAPeriodTable) {
  const Block b = Read(Concat({kShareHead, kRecords}), -kDate, 3);
  ASSERT_TRUE(b.ticks);
  EXPECT_EQ(b.items, 3);
  EXPECT_EQ(b.type, 0x10);
  EXPECT_EQ(b.depth, 1);
  EXPECT_EQ(b.preClose, 100000);
  EXPECT_EQ(b.preVolume, 123456);
  EXPECT_EQ(b.periods, -1);
  EXPECT_EQ(b.timeDif, 0);
  const int32_t times[3] = {34200, 34203, 34205};
  const int32_t prices[3] = {100000, 100000, 100001};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b.ticks[i].nDate, kDate) << i;
    EXPECT_EQ(b.ticks[i].nTime, times[i]) << i;
    EXPECT_EQ(b.ticks[i].nPrice, prices[i]) << i;
  }
  EXPECT_EQ(b.ticks[2].iVolume, 10);
  // Asked for one tick, the block gives all it holds.
  EXPECT_EQ(Read(Concat({kShareHead, kRecords}), -kDate, 1).items, 3);
}

TEST(TickBlock, PeriodTableAndTimeDifference) {
  const Block b = Read(Concat({kShareHead, kPeriodTable, kRecords}), 0, 3);
  ASSERT_TRUE(b.ticks);
  EXPECT_EQ(b.items, 3);
  EXPECT_EQ(b.periods, 2);
  EXPECT_EQ(b.begin[1], 780);
  EXPECT_EQ(b.end[1], 900);
  EXPECT_EQ(b.timeDif, 1);
  EXPECT_EQ(b.ticks[0].nTime, 37800);  // 9:30 an hour later
  EXPECT_EQ(b.ticks[0].nDate, kDate);

  const Bytes badTables[] = {
      {0x10, 0x3A, 0x02, 0xB2, 0x02},  // no period
      {0x15, 0x3A, 0x02, 0xB2, 0x02},  // five
      {0x11, 0xFF, 0xFF, 0xB2, 0x02},  // begins before 0
      {0x11, 0x3A, 0x02, 0x00, 0x00},  // ends at 0
      {0x12, 0x3A, 0x02, 0xB2, 0x02},  // the second period is missing
  };
  for (const Bytes& table : badTables) {
    EXPECT_FALSE(Read(Concat({kShareHead, table}), 0, 3).ticks);
  }
}

TEST(TickBlock, RefusedHeads) {
  struct Case {
    const char* what;
    int depth, version, head;
    bool read;
  } cases[] = {
      {"version 1, depth 5", 5, 1, 12, true},  {"version 1, depth 6", 6, 1, 12, false},
      {"version 2, depth 10", 10, 2, 12, true}, {"version 2, depth 11", 11, 2, 12, false},
      {"version 7, depth 11", 11, 7, 12, false}, {"head of 7 bytes", 1, 2, 7, false},
      {"head longer than the block", 1, 2, 40, false},
  };
  for (const Case& c : cases) {
    Bytes block = Concat({kShareHead, kRecords});
    block[0] = static_cast<unsigned char>(c.head);
    block[1] = static_cast<unsigned char>(c.depth);
    block[3] = static_cast<unsigned char>(c.version);
    EXPECT_EQ(bool(Read(block, -kDate, 3).ticks), c.read) << c.what;
  }
}

TEST(TickBlock, HeadOfEightBytesTakesThePreviousCloseFromTheFirstTick) {
  const Bytes head = {0x08, 0x01, 0x10, 0x02, 0x9F, 0x86, 0x01, 0x00};  // 99999
  const Block b = Read(Concat({head, kRecords}), -kDate, 3);
  ASSERT_TRUE(b.ticks);
  EXPECT_EQ(b.preClose, 100000);
  EXPECT_EQ(b.preVolume, 777);  // the caller's
}

TEST(TickBlock, ReferenceValuesOfFuturesAndBonds) {
  // A future of market 10: settlement 7, position 8, delta 9 reach every tick.
  const Bytes future = {0x18, 0x05, 0x70, 0x02, 0xA0, 0x86, 0x01, 0x00, 0x40, 0xE2, 0x01, 0x00,
                        0x07, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00};
  Block b = Read(Concat({future, {0x01, 0x02}}), -kDate, 2);
  ASSERT_EQ(b.items, 2);
  for (int i = 0; i < 2; ++i) {
    const auto& x = b.ticks[i].ExtData.Futures;
    EXPECT_EQ(x.nPreSettlement, 7) << i;
    EXPECT_EQ(x.nPrePosition, 8) << i;
    EXPECT_EQ(x.nPreDelta, 9) << i;
  }
  // A bond's value reaches its first tick.
  const Bytes bond = {0x10, 0x05, 0x30, 0x02, 0xA0, 0x86, 0x01, 0x00,
                      0x40, 0xE2, 0x01, 0x00, 0x07, 0x00, 0x00, 0x00};
  b = Read(Concat({bond, {0x01, 0x02}}), -kDate, 2);
  ASSERT_EQ(b.items, 2);
  EXPECT_EQ(b.ticks[0].ExtData.Bond.nAccruedInterestAmount, 7);
  EXPECT_EQ(b.ticks[1].ExtData.Bond.nAccruedInterestAmount, 0);
}

TEST(TickBlock, TypeClassesOfTheUnsignedTypeByte) {
  // An index's statistics value becomes value x 100 + price; type 0x85
  // (-123 as a signed byte) is no index. The first two records.
  Bytes index = Concat({kShareHead, Bytes(kRecords.begin(), kRecords.begin() + 14)});
  index[2] = 0x05;
  Block b = Read(index, -kDate, 2);
  ASSERT_EQ(b.items, 2);
  EXPECT_EQ(b.ticks[1].ABData.Indexs.nIndex, 100000);
  Bytes best = index;
  best[2] = 0x85;
  b = Read(best, -kDate, 2);
  ASSERT_EQ(b.items, 2);
  EXPECT_EQ(b.type, -123);
  EXPECT_EQ(b.ticks[1].ABData.Indexs.nIndex, 0);
}

// Version 0 (older tick records), depth 5, previous close 1000 (0xE8 0x03),
// previous volume 500 (0xF4 0x01); type byte 2.
Bytes OlderHead(unsigned type) {
  return {0x0C, 0x05, static_cast<unsigned char>(type), 0x00, 0xE8, 0x03, 0x00, 0x00,
          0xF4, 0x01, 0x00, 0x00};
}

TEST(TickBlock, OlderRecordsOfTheBestPriceClass) {
  // Two records 0x24 0x05 0x00 0x01 of type 0x80: each ends at its L (4)
  // though bit 5 announces an extension block; +5 s and price +1 each, and
  // the records count the ticks.
  const Block b = Read(Concat({OlderHead(0x80), {0x24, 0x05, 0x00, 0x01, 0x24, 0x05, 0x00, 0x01}}),
                       -20240102, 2);
  ASSERT_TRUE(b.ticks);
  ASSERT_EQ(b.items, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(b.ticks[i].nDate, 20240102) << i;
    EXPECT_EQ(b.ticks[i].nTime, 5 * (i + 1)) << i;
    EXPECT_EQ(b.ticks[i].nPrice, i + 1) << i;
    EXPECT_EQ(b.ticks[i].iVolume, i + 1) << i;
  }
}

TEST(TickBlock, OlderRecordPastTheDayEndsTheBlockUncounted) {
  // 0x02 0x05: 5 s, no main part. 0x03 0x3F 0x00: +63 s, chgflag 0 and,
  // read as the main part says, byte E from behind L: the next record's
  // 0x04 (price +4). 0x04 0x80 0x00 0x06: +6 << 14 = 98304 s, past the day.
  const Block b = Read(Concat({OlderHead(0x10), {0x02, 0x05, 0x03, 0x3F, 0x00, 0x04, 0x80, 0x00,
                                                 0x06}}),
                       -20240102, 3);
  ASSERT_TRUE(b.ticks);
  ASSERT_EQ(b.items, 2);
  EXPECT_EQ(b.ticks[0].nTime, 5);
  EXPECT_EQ(b.ticks[1].nTime, 68);
  EXPECT_EQ(b.ticks[1].nPrice, 4);
  EXPECT_EQ(b.preClose, 1000);
  EXPECT_EQ(b.preVolume, 500);
}

TEST(TickBlock, CodedHead) {
  // Version 3, 32 bytes: flags 0xC0 (settlement, position), then from byte
  // 6: type 112 (0x10 0x1C), previous close 40000000 (0x60 0xD0 0x12 0x13),
  // previous volume 500 (0x45), limits 44000000 and 36000000, one period
  // and no time difference (0x01) with its two minutes 540 and 900 (read,
  // not kept), settlement 39990000 (0x76 0x0D 0x27), position 12345.
  const Bytes head = {0x20, 0x05, 0x00, 0x03, 0xC0, 0x00, 0x10, 0x1C, 0x60, 0xD0, 0x12,
                      0x13, 0x45, 0x60, 0x18, 0xFB, 0x14, 0x60, 0x88, 0x2A, 0x11, 0x01,
                      0x3C, 0x10, 0x24, 0x1C, 0x76, 0x0D, 0x27, 0x15, 0x0E, 0x0C};
  const Block b = Read(Concat({head, {0x05}}), 0, 1);
  ASSERT_TRUE(b.ticks);
  ASSERT_EQ(b.items, 1);
  EXPECT_EQ(b.type, 112);
  EXPECT_EQ(b.preClose, 40000000);
  EXPECT_EQ(b.preVolume, 500);
  const QL_Tick_Packet& t = b.ticks[0];
  EXPECT_EQ(t.nTime, 5);
  EXPECT_EQ(t.nHighLimit, 44000000);
  EXPECT_EQ(t.nLowLimit, 36000000);
  EXPECT_EQ(t.ExtData.Futures.nPreSettlement, 39990000);
  EXPECT_EQ(t.ExtData.Futures.nPrePosition, 12345);
  EXPECT_EQ(t.ExtData.Futures.nPreDelta, 0);
  // Nine periods are refused.
  Bytes nine = head;
  nine[21] = 0x09;
  EXPECT_FALSE(Read(Concat({nine, {0x05}}), 0, 1).ticks);
}

TEST(TickBlock, CutBlocksGiveTheirWholeRecords) {
  const Bytes block = Concat({kShareHead, kRecords});
  const size_t ends[3] = {25, 26, 31};
  for (size_t cut = kShareHead.size(); cut <= block.size(); ++cut) {
    const Block b = Read(Bytes(block.begin(), block.begin() + cut), -kDate, 3);
    ASSERT_TRUE(b.ticks) << cut;
    int whole = 0;
    while (whole < 3 && ends[whole] <= cut) ++whole;
    EXPECT_EQ(b.items, whole) << cut;
  }
}

// ---- A day of ticks through CompressTickData and back ----

TEST(TickBlock, DaysOfTicksRoundTrip) {
  const SeriesCase cases[] = {
      {"share", 0x10, 100000, 100, false},         {"index", 0x00, 30000000, 1234, false},
      {"future of market 10", 0x70, 40000000, 2000, true}, {"fund", 0x22, 12340, 10, false},
      {"option", 0x90, 2500, 1, false},            {"best prices only", 0x85, 5000, 10, false},
  };
  for (const SeriesCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<QL_Tick_Packet> ticks;
    for (const QLMarketData_Packet& p : MarketSeries(c, 21).Day(c, 1000)) ticks.push_back(TickOf(p));
    ASSERT_EQ(ticks.size(), 1000u);
    const std::vector<QL_Tick_Packet> given = ticks;
    int count = int(ticks.size()), size = 0;
    std::unique_ptr<char[]> block(CQLSaveData::CompressTickData(
        c.type, 10, kDate, ticks.data(), count, size, c.price, 5555, kSeriesDepth, 0, 0, nullptr,
        nullptr));
    ASSERT_TRUE(block);
    ASSERT_EQ(count, 1000);
    EXPECT_EQ(std::memcmp(ticks.data(), given.data(), ticks.size() * sizeof ticks[0]), 0);

    const Block b = Read(Written(block.get(), size), -kDate, count);
    ASSERT_TRUE(b.ticks);
    ASSERT_EQ(b.items, count);
    EXPECT_EQ(b.preClose, c.price);
    EXPECT_EQ(b.preVolume, 5555);
    for (int i = 0; i < count; ++i) {
      QL_Tick_Packet want = given[i];
      const QL_Tick_Packet& got = b.ticks[i];
      if ((c.type & 0xF0) == 0x00) {
        // The reader turns an index's value into value x 100 + price; the
        // inside share comes from the block's volumes.
        auto& ix = want.ABData.Indexs;
        ix.nIndex = ix.nIndex * 100 + want.nPrice;
        const int64_t sum = want.iInside + want.iOutside;
        ix.mmb = sum > 0 ? int32_t(double(want.iInside) * 10000.0 / double(sum)) : 0;
      }
      if ((c.type & 0xF0) == 0x80) {
        // Only the price, the best prices, the marks and the flag travel.
        ASSERT_EQ(got.nTime, want.nTime) << i;
        ASSERT_EQ(got.nPrice, want.nPrice) << i;
        ASSERT_EQ(got.chTradeFlag, want.chTradeFlag) << i;
        ASSERT_EQ(got.ABData.Sec.nBidPrice[0], want.ABData.Sec.nBidPrice[0]) << i;
        ASSERT_EQ(got.ABData.Sec.nAskPrice[0], want.ABData.Sec.nAskPrice[0]) << i;
        continue;
      }
      ASSERT_TRUE(SameBytes(got, want)) << "tick " << i << " at " << want.nTime;
    }
  }
}

}  // namespace
