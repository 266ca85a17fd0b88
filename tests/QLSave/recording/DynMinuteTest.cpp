// Dynamic minute items and blocks: a hand-written block decoded and its items
// written back by the encoder, unsound heads, impossible bars, cut blocks,
// the item's length limit, and days of bars built from snapshots (a night
// session among them) read back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "QLSave/QLSaveData.h"
#include "tests/QLSave/recording/MarketSeries.h"
#include "tests/QLSave/recording/RecordingFixtures.h"

namespace {

using namespace recording_test;

constexpr int kTradingDate = 20261211;

// A share's head: length 30, previous close 100000, previous volume 123456,
// extra words 0 and 0, two periods 570-690 and 780-900, no time difference.
const Bytes kHead = {0x1E, 0x00, 0x00, 0x00, 0xA0, 0x86, 0x01, 0x00, 0x40, 0xE2,
                     0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x02, 0x00, 0x3A, 0x02, 0xB2, 0x02, 0x0C, 0x03, 0x84, 0x03};
// The next minute (form 0x00: the day's first bar minute, 570 - 5); all four
// prices at divisor 100 (bits 2-3 = 0x04): open +1 over the previous close,
// high, low and close as open minus -2, 1 and -1; the trade count; the
// sell-buy rate 6000 (0x30 0xBB); volume 500 (0x45), turnover 50100 (0x51
// 0x7D: unit 100, quotient 501) and trade count 3 (0x03).
const Bytes kItem1 = {0x0D, 0xF6, 0xB0, 0x01, 0x82, 0x01, 0x81, 0x30, 0xBB, 0x45, 0x51, 0x7D, 0x03};
// +5 minutes in one byte; no price: all four are the previous close;
// divisor 10000 (code 0); volume 100.
const Bytes kItem2 = {0x45, 0x00, 0x20, 0x05, 0x41};
// +300 minutes in two bytes; divisor 10 (0x08): open +3, high -(-2), close
// -(-1); the low is the open.
const Bytes kItem3 = {0x88, 0xD8, 0x00, 0x2C, 0x01, 0x03, 0x82, 0x81};
// Absolute minute 871 (0x27 0x1B), date change 0; divisor 1 (0x0C): open
// +7; the ask-bid rate 5000 (0x28 0x9C).
const Bytes kItem4 = {0xC9, 0x8C, 0x40, 0x27, 0x1B, 0x00, 0x07, 0x28, 0x9C};

const QL_Minute_Packet kBars[4] = {
    MinuteBar(kTradingDate, 565, 100100, 100300, 100000, 100200, 500, 50100, 3, 6000, 0),
    MinuteBar(kTradingDate, 570, 100200, 100200, 100200, 100200, 100, 0, 0, 6000, 0),
    MinuteBar(kTradingDate, 870, 100230, 100250, 100230, 100240, 0, 0, 0, 6000, 0),
    MinuteBar(kTradingDate, 871, 100247, 100247, 100247, 100247, 0, 0, 0, 6000, 5000),
};

struct Decoded {
  std::unique_ptr<QL_Minute_Packet[]> bars;
  int preClose = -1, settlement = -1, position = -1, periods = -1, timeDif = -1;
  int64_t preVolume = -1;
  short begin[4] = {-1, -1, -1, -1}, end[4] = {-1, -1, -1, -1};
};

Decoded Decode(const Bytes& block, int minutes, int type = 0x10) {
  Decoded d;
  ExactCopy b(block);
  d.bars.reset(CQLSaveData::DecompressNsdDynMinuteData(
      b.get(), b.size(), minutes, kTradingDate, type, d.preClose, d.preVolume, d.settlement,
      d.position, &d.periods, &d.timeDif, d.begin, d.end));
  return d;
}

TEST(DynMinuteBlock, HandWrittenBlock) {
  const Decoded d = Decode(Concat({kHead, kItem1, kItem2, kItem3, kItem4}), 10);
  ASSERT_TRUE(d.bars);
  EXPECT_EQ(d.preClose, 100000);
  EXPECT_EQ(d.preVolume, 123456);
  EXPECT_EQ(d.periods, 2);
  EXPECT_EQ(d.timeDif, 0);
  EXPECT_EQ(d.begin[1], 780);
  EXPECT_EQ(d.end[1], 900);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameBytes(d.bars[i], kBars[i])) << i;
  // The last bar lies before 900: five more bars repeat it, a minute apart.
  for (int i = 4; i < 9; ++i) {
    QL_Minute_Packet repeated = kBars[3];
    repeated.nMinute = 871 + i - 3;
    EXPECT_TRUE(SameBytes(d.bars[i], repeated)) << i;
  }
  EXPECT_TRUE(SameBytes(d.bars[9], Zeroed<QL_Minute_Packet>()));
}

TEST(DynMinuteBlock, EncoderWritesTheItemsByteForByte) {
  // The encoder's bars carry running volumes; the items their differences.
  QL_Minute_Packet pre = Zeroed<QL_Minute_Packet>();
  pre.nMinute = 564;
  pre.nClose = 100000;
  QL_Minute_Packet bars[3] = {kBars[0], kBars[1], kBars[2]};
  for (QL_Minute_Packet& b : bars) b.nDate = 0;
  bars[1].iVolume = 600;
  bars[2].iVolume = 600;
  bars[1].iTurnover = bars[2].iTurnover = 50100;
  bars[1].nMatchItems = bars[2].nMatchItems = 3;
  const Bytes* items[3] = {&kItem1, &kItem2, &kItem3};
  for (int i = 0; i < 3; ++i) {
    char out[96] = {};
    const int len = CQLSaveData::CompressNsdDynMinuteDataItem(0x10, &pre, &bars[i], out);
    EXPECT_EQ(Written(out, len), *items[i]) << i;
    pre = bars[i];
  }
  // A bar one minute on with nothing new is no item.
  QL_Minute_Packet same = pre;
  ++same.nMinute;
  same.nOpen = same.nHigh = same.nLow = pre.nClose;
  char out[96];
  EXPECT_EQ(CQLSaveData::CompressNsdDynMinuteDataItem(0x10, &pre, &same, out), 0);
}

TEST(DynMinuteBlock, UnsoundHeadLeavesThePeriodsAlone) {
  // Five periods: the optional outputs stay, the start minute is 0.
  Bytes head = kHead;
  head[20] = 5;
  const Decoded d = Decode(Concat({head, kItem1}), 2);
  ASSERT_TRUE(d.bars);
  EXPECT_EQ(d.periods, -1);
  EXPECT_EQ(d.begin[0], -1);
  EXPECT_EQ(d.preClose, 100000);
  EXPECT_EQ(d.bars[0].nMinute, 0);
  EXPECT_EQ(d.bars[0].nOpen, 100100);
  // A block shorter than its head is none.
  EXPECT_FALSE(Decode(Bytes(kHead.begin(), kHead.end() - 1), 2).bars);
}

TEST(DynMinuteBlock, ImpossibleBarEndsTheBars) {
  // Item 2 with a high of open - 1 and a low of open - (-1): high below low.
  const Bytes bad = {0x46, 0x60, 0x00, 0x05, 0x01, 0x81};
  const Decoded d = Decode(Concat({kHead, kItem1, bad, kItem3}), 10);
  ASSERT_TRUE(d.bars);
  EXPECT_TRUE(SameBytes(d.bars[0], kBars[0]));
  // No bar after it, and none repeated.
  for (int i = 1; i < 10; ++i) EXPECT_TRUE(SameBytes(d.bars[i], Zeroed<QL_Minute_Packet>())) << i;
}

// A future's night session: length 30, previous close 40000000 (0x02625A00),
// previous volume, settlement and position 0, two periods 1260-150 (21:00 to
// 02:30, across midnight) and 540-690, no time difference.
const Bytes kNightHead = {0x1E, 0x00, 0x00, 0x00, 0x00, 0x5A, 0x62, 0x02, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x02, 0x00, 0xEC, 0x04, 0x96, 0x00, 0x1C, 0x02, 0xB2, 0x02};

TEST(DynMinuteBlock, NightSessionCountsOnFromTheEveningsMidnight) {
  // 21:00 (the start minute: a future has no call-auction bar), 21:01 (the
  // next minute, form 0x00, both with volume 100: 0x20, 0x41), then 09:00:
  // +719 in two bytes (form 0x80, 0xCF 0x02), nothing else.
  const Bytes block = Concat({kNightHead, {0x04, 0x00, 0x20, 0x41}, {0x04, 0x00, 0x20, 0x41},
                              {0x85, 0x00, 0x00, 0xCF, 0x02}});
  const Decoded d = Decode(block, 3, 0x70);
  ASSERT_TRUE(d.bars);
  EXPECT_EQ(d.periods, 2);
  EXPECT_EQ(d.begin[0], 1260);
  EXPECT_EQ(d.end[0], 150);
  const int minutes[3] = {1260, 1261, 1980};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d.bars[i].nMinute, minutes[i]) << i;
    EXPECT_EQ(d.bars[i].nClose, 40000000) << i;
    EXPECT_EQ(d.bars[i].nDate, kTradingDate) << i;
  }
  // 1980 lies past the last period's end (690): no bar is repeated.
  EXPECT_TRUE(SameBytes(d.bars[3], Zeroed<QL_Minute_Packet>()));
}

TEST(DynMinuteBlock, NegativeMinuteEndsTheBars) {
  // An absolute minute (form 0xC0) of -180 (price code 0xB4 0x05) with a
  // date change of 0 is no bar; the bars before it stay.
  const Bytes negative = {0xC6, 0x00, 0x00, 0xB4, 0x05, 0x00};
  Decoded d = Decode(Concat({kNightHead, negative}), 2, 0x70);
  ASSERT_TRUE(d.bars);
  EXPECT_TRUE(SameBytes(d.bars[0], Zeroed<QL_Minute_Packet>()));
  d = Decode(Concat({kNightHead, {0x04, 0x00, 0x20, 0x41}, negative, {0x03, 0x00, 0x00}}), 3,
             0x70);
  ASSERT_TRUE(d.bars);
  EXPECT_EQ(d.bars[0].nMinute, 1260);
  for (int i = 1; i < 3; ++i) EXPECT_TRUE(SameBytes(d.bars[i], Zeroed<QL_Minute_Packet>())) << i;
}

TEST(DynMinuteBlock, CutBlocksDecodeTheirWholeItems) {
  const Bytes block = Concat({kHead, kItem1, kItem2, kItem3, kItem4});
  const size_t itemEnds[4] = {43, 48, 56, 65};
  for (size_t cut = kHead.size(); cut < block.size(); ++cut) {
    const Decoded d = Decode(Bytes(block.begin(), block.begin() + cut), 4);
    ASSERT_TRUE(d.bars) << cut;
    for (int i = 0; i < 4; ++i) {
      if (cut >= itemEnds[i]) {
        EXPECT_TRUE(SameBytes(d.bars[i], kBars[i])) << cut << " " << i;
      }
    }
  }
}

TEST(DynMinuteBlock, ItemLongerThan63BytesIsRefused) {
  // An index bar changing everything: absolute minute (2 + 4) + 4 prices
  // (16) + 2 rates (8) + volume, turnover, count (15) + 4 index words (16).
  QL_Minute_Packet pre = Zeroed<QL_Minute_Packet>(), bar = pre;
  bar.nDate = 20261211;
  bar.nMinute = 600;
  bar.nOpen = 500000000;
  bar.nHigh = 300000000;
  bar.nLow = 100000001;
  bar.nClose = 200000003;
  bar.nBSRate = bar.nABRate = 3000000;
  bar.iVolume = bar.iTurnover = 34359738361;
  bar.nMatchItems = 1999999999;
  bar.ExtData.Index.nIndex = bar.ExtData.Index.nUps = bar.ExtData.Index.nDowns =
      bar.ExtData.Index.nLevels = 3000000;
  char out[96];
  std::memset(out, 0x5A, sizeof out);
  EXPECT_EQ(CQLSaveData::CompressNsdDynMinuteDataItem(0x00, &pre, &bar, out), -1);
  EXPECT_EQ(out[0], 0x5A);
  // The same bar of a share (no index words) fits.
  EXPECT_GT(CQLSaveData::CompressNsdDynMinuteDataItem(0x10, &pre, &bar, out), 0);
}

// ---- Bars built from a day of snapshots ----

struct Periods {
  int count;
  short begin[4], end[4];
};

// Builds the day's minute block from snapshots as the tick store does,
// keeping the bars the builder finished.
Bytes BuildDay(const std::vector<QLMarketData_Packet>& day, const Periods& p,
               std::vector<QL_Minute_Packet>& finished) {
  Bytes block;
  auto old = NewPacket(day[0].nType);
  QLMarketData_Packet state = *old;
  for (const QLMarketData_Packet& snapshot : day) {
    QLMarketData_Packet now = snapshot;
    now.Minute = state.Minute;
    now.PreMinute = state.PreMinute;
    old->nTickItems[1] = int(finished.size());
    char out[256] = {};
    const int len = CQLSaveData::CompressNsdDynMinuteData(kTradingDate, old.get(), &now, p.count, 0,
                                                          const_cast<short*>(p.begin),
                                                          const_cast<short*>(p.end), out);
    EXPECT_GE(len, 0);
    if (len > 0) {
      block.insert(block.end(), out, out + len);
      finished.push_back(now.PreMinute);
    }
    state = now;
    *old = snapshot;
  }
  return block;
}

TEST(DynMinuteBlock, DaysOfBarsFromSnapshotsReadBack) {
  const Periods day = {2, {570, 780}, {690, 900}};
  const Periods night = {4, {1260, 540, 630, 810}, {150, 615, 690, 900}};
  const SeriesCase cases[] = {{"share", 0x10, 100000, 100, false},
                              {"index", 0x00, 30000000, 1234, false},
                              {"fund", 0x22, 12340, 10, false},
                              {"future, night session", 0x70, 40000000, 2000, true}};
  for (const SeriesCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Periods& periods = c.night ? night : day;
    const auto snapshots = MarketSeries(c, 5).Day(c, 9000);
    std::vector<QL_Minute_Packet> finished;
    const Bytes block = BuildDay(snapshots, periods, finished);
    ASSERT_GT(finished.size(), 200u);
    const Decoded d = Decode(block, int(finished.size()), c.type);
    ASSERT_TRUE(d.bars);
    EXPECT_EQ(d.periods, periods.count);
    QL_Minute_Packet before = Zeroed<QL_Minute_Packet>();
    for (size_t i = 0; i < finished.size(); ++i) {
      // The decoder gives each bar its own volumes, and a night session's
      // minutes counted on from the evening's midnight.
      QL_Minute_Packet want = finished[i];
      if (c.night) want.nMinute += 1440;
      want.iVolume -= before.iVolume;
      want.iTurnover -= before.iTurnover;
      want.nMatchItems -= before.nMatchItems;
      before = finished[i];
      ASSERT_TRUE(SameBytes(d.bars[i], want)) << i << " minute " << want.nMinute;
    }
    if (c.night) {
      // The builder counts the evening back from midnight; the block reads
      // 21:00 as 1260 and the morning on past 1440.
      EXPECT_EQ(finished.front().nDate, 20261210);
      EXPECT_EQ(finished.front().nMinute, -180);
      EXPECT_EQ(d.bars[0].nMinute, 1260);
      EXPECT_EQ(finished.back().nDate, kTradingDate);
      EXPECT_GT(d.bars[finished.size() - 1].nMinute, 1440 + 540);
    }
  }
}

}  // namespace
