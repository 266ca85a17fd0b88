// Stored minute items and blocks: a hand-written block with a call-auction
// bar, the encoder against its bytes, the divisor codes, heads without a
// divisor byte, refused heads and items, the repair of best-price bars, cut
// blocks and the item's length limit.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "QLSave/QLSaveData.h"
#include "QLSave/recording/RecordingFormats.h"
#include "tests/QLSave/recording/RecordingFixtures.h"

namespace {

using namespace recording_test;
using QLRecord::Refusal;

constexpr int kTradingDate = 20261211;

// The head: length 33, previous close 100000, one period 570-690, no time
// difference, previous volume 1000, the divisor byte 0x12 (divisor code 2:
// 100; one call-auction bar), three reserved bytes, the call-auction bar's
// minute 565, then the bar.
const Bytes kHead = {0x21, 0x00, 0xA0, 0x86, 0x01, 0x00, 0x01, 0x00, 0x3A, 0x02, 0xB2,
                     0x02, 0xE8, 0x03, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x35, 0x02};
// Length 11; tick-code sizes: open 1 byte (0x40); minute change 0; open +1;
// the volume byte 0xB4 (volume 2 bytes, turnover 3, trade count 1): 2000
// (0x50 0x0F), 200200 (0x08 0x1C 0x06), 10.
const Bytes kAuctionBar = {0x0B, 0x40, 0x00, 0x01, 0xB4, 0x50, 0x0F, 0x08, 0x1C, 0x06, 0x0A};
// The ask-bid rate (0x80), length 11; all four sizes 1 (0x55); +5 minutes;
// rate +5500 (0x3C 0xAB); open +1 over the previous close, high +3, low -1,
// close +2 over the open; volume byte 0x40: volume 100.
const Bytes kBar1 = {0x8B, 0x55, 0x05, 0x3C, 0xAB, 0x01, 0x03, 0x81, 0x02, 0x40, 0x64};
// +128 minutes in two bytes (0x80 0x01); no prices, no volume byte.
const Bytes kBar2 = {0x04, 0x00, 0x80, 0x01};
// Absolute: 0xFF 0xFF, date 561110 (0x56 0x7E 0x44), minute 699 (0x3B 0x15).
const Bytes kBar3 = {0x09, 0x00, 0xFF, 0xFF, 0x56, 0x7E, 0x44, 0x3B, 0x15};

const QL_Minute_Packet kBars[4] = {
    MinuteBar(kTradingDate, 565, 100100, 100100, 100100, 100100, 2000, 200200, 10),
    MinuteBar(kTradingDate, 570, 100200, 100500, 100100, 100400, 100, 0, 0, 0, 5500),
    MinuteBar(kTradingDate, 698, 100400, 100400, 100400, 100400, 0, 0, 0, 0, 5500),
    MinuteBar(kTradingDate, 699, 100400, 100400, 100400, 100400, 0, 0, 0, 0, 5500),
};

struct Decoded {
  std::unique_ptr<QL_Minute_Packet[]> bars;
  int preClose = -1, settlement = -1, position = -1, periods = -1, timeDif = -1;
  int64_t preVolume = -1;
  short begin[4] = {}, end[4] = {};
};

Decoded Decode(const Bytes& block, int minutes, int type = 0x10) {
  Decoded d;
  ExactCopy b(block);
  d.bars.reset(CQLSaveData::DecompressMinuteData(b.get(), type, b.size(), minutes, kTradingDate,
                                                 d.preClose, d.preVolume, d.settlement,
                                                 d.position, d.periods, d.timeDif, d.begin,
                                                 d.end));
  return d;
}

const Bytes kBlock = Concat({kHead, kAuctionBar, kBar1, kBar2, kBar3});

TEST(StoredMinuteBlock, HandWrittenBlock) {
  const Decoded d = Decode(kBlock, 6);
  ASSERT_TRUE(d.bars);
  EXPECT_EQ(d.preClose, 100000);
  EXPECT_EQ(d.preVolume, 1000);
  EXPECT_EQ(d.periods, 1);
  EXPECT_EQ(d.begin[0], 570);
  EXPECT_EQ(d.end[0], 690);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameBytes(d.bars[i], kBars[i])) << i;
  // The last bar lies after the period's end: nothing is repeated.
  EXPECT_TRUE(SameBytes(d.bars[4], Zeroed<QL_Minute_Packet>()));
}

TEST(StoredMinuteBlock, EncoderWritesTheBlockByteForByte) {
  QL_Minute_Packet bars[3] = {kBars[0], kBars[1], kBars[2]};
  for (QL_Minute_Packet& b : bars) b.nDate = 0;
  int minutes = 3, size = 0;
  short begin[1] = {570}, end[1] = {690};
  std::unique_ptr<char[]> out(CQLSaveData::CompressMinuteData(
      0x10, kTradingDate, bars, minutes, size, 100000, 1000, 0, 0, 1, 0, begin, end));
  ASSERT_TRUE(out);
  EXPECT_EQ(minutes, 3);
  EXPECT_EQ(Written(out.get(), size), Concat({kHead, kAuctionBar, kBar1, kBar2}));
}

TEST(StoredMinuteBlock, DivisorCodes) {
  // The call-auction bar's open is the previous close + 1 x the divisor.
  const int divisors[][2] = {{0, 1}, {1, 10}, {2, 100}, {3, 1000}, {4, 10000}, {5, 100000}, {9, 1}};
  for (const auto& c : divisors) {
    Bytes block = Concat({kHead, kAuctionBar});
    block[16] = static_cast<unsigned char>(0x10 | c[0]);
    const Decoded d = Decode(block, 1);
    ASSERT_TRUE(d.bars);
    EXPECT_EQ(d.bars[0].nOpen, 100000 + c[1]) << c[0];
  }
}

TEST(StoredMinuteBlock, HeadWithoutDivisorByteOpensAgainstThePreviousOpen) {
  // Head of 16 bytes; divisor 1. Bar A: minute 570, open +5, close +3; bar
  // B: +1 minute, open +2 over A's open (not its close).
  const Bytes block = {0x10, 0x00, 0xA0, 0x86, 0x01, 0x00, 0x01, 0x00, 0x3A, 0x02, 0xB2,
                       0x02, 0xE8, 0x03, 0x00, 0x00, 0x05, 0x41, 0x00, 0x05, 0x03, 0x04,
                       0x40, 0x01, 0x02};
  const Decoded d = Decode(block, 2);
  ASSERT_TRUE(d.bars);
  EXPECT_EQ(d.bars[0].nMinute, 570);
  EXPECT_EQ(d.bars[0].nOpen, 100005);
  EXPECT_EQ(d.bars[0].nClose, 100008);
  EXPECT_EQ(d.bars[1].nMinute, 571);
  EXPECT_EQ(d.bars[1].nOpen, 100007);
}

TEST(StoredMinuteBlock, RefusedHeadsAndItems) {
  for (unsigned char periods : {0, 5}) {
    Bytes block = kBlock;
    block[6] = periods;
    const Decoded d = Decode(block, 6);
    EXPECT_FALSE(d.bars);
    EXPECT_EQ(d.preClose, 0);
  }
  // A later absolute minute of -5 refuses the bar and ends the day there.
  const Bytes negative = {0x09, 0x00, 0xFF, 0xFF, 0x56, 0x7E, 0x44, 0x85, 0x01};
  const Decoded d = Decode(Concat({kHead, kAuctionBar, kBar1, negative, kBar2}), 6);
  ASSERT_TRUE(d.bars);
  EXPECT_TRUE(SameBytes(d.bars[1], kBars[1]));
  // Nothing after it, and no repeated bars although 570 lies before 690.
  EXPECT_TRUE(SameBytes(d.bars[2], Zeroed<QL_Minute_Packet>()));

  // Items refused for the reason each was written for, leaving the bars and
  // the running minute as they were.
  const struct {
    const char* what;
    Bytes item;
    Refusal why;
  } refused[] = {
      {"shorter than its head", {0x02, 0x00}, Refusal::kRecordBelowHead},
      {"longer than the bytes there", {0x0B, 0x55, 0x05}, Refusal::kPastEnd},
      {"a minute change past its end", {0x03, 0x00, 0x80}, Refusal::kPastEnd},
      {"an absolute minute of -5", negative, Refusal::kNegativeMinute},
  };
  for (const auto& c : refused) {
    QL_Minute_Packet bars[2] = {kBars[1], kBars[1]};
    int minute = kBars[1].nMinute;
    ExactCopy item(c.item);
    EXPECT_EQ(QLRecord::DecodeStoredMinuteItem(item.get(), item.size(), 0x10, bars, 1, minute,
                                               100000, 100, 1)
                  .reason(),
              c.why)
        << c.what;
    EXPECT_EQ(CQLSaveData::DecompressMinuteDataItem(item.get(), item.size(), 0x10, kTradingDate,
                                                    bars, 1, minute, 100000, 100, 1),
              -1)
        << c.what;
    EXPECT_TRUE(SameBytes(bars[1], kBars[1])) << c.what;
    EXPECT_EQ(minute, kBars[1].nMinute) << c.what;
  }
}

TEST(StoredMinuteBlock, CutBlocksDecodeTheirWholeBars) {
  const size_t ends[4] = {33, 44, 48, 57};
  for (size_t cut = 8; cut < kBlock.size(); ++cut) {
    const Decoded d = Decode(Bytes(kBlock.begin(), kBlock.begin() + cut), 4);
    if (!d.bars) continue;  // the head itself is cut
    for (int i = 0; i < 4; ++i) {
      if (cut >= ends[i]) {
        EXPECT_EQ(d.bars[i].nMinute, kBars[i].nMinute) << cut << " " << i;
      }
    }
  }
}

TEST(StoredMinuteBlock, BestPriceBarsAreRepaired) {
  // A bar opening 6 % above the one before takes its open; its close, low
  // and high, more than 5 % from that open, follow.
  QL_Minute_Packet bars[2] = {
      MinuteBar(kTradingDate, 570, 100000, 100000, 100000, 100000, 0, 0, 0),
      MinuteBar(kTradingDate, 571, 106000, 106000, 106000, 106000, 0, 0, 0)};
  int minutes = 2, size = 0;
  short begin[1] = {570}, end[1] = {690};
  std::unique_ptr<char[]> out(CQLSaveData::CompressMinuteData(
      0x85, kTradingDate, bars, minutes, size, 100000, 0, 0, 0, 1, 0, begin, end));
  ASSERT_TRUE(out);
  const Decoded d = Decode(Written(out.get(), size), 2, 0x85);
  ASSERT_TRUE(d.bars);
  EXPECT_EQ(d.bars[1].nOpen, 100000);
  EXPECT_EQ(d.bars[1].nClose, 100000);
  EXPECT_EQ(d.bars[1].nLow, 100000);
  EXPECT_EQ(d.bars[1].nHigh, 100000);
}

TEST(StoredMinuteBlock, EncoderLeavesTheCallersBarsAndStopsAtABarItCannotCarry) {
  // An index with a price not a multiple of 10 is kept in tens (of a copy).
  QL_Minute_Packet bars[3] = {
      MinuteBar(kTradingDate, 570, 30001234, 30001239, 30001230, 30001236, 5, 6, 7),
      MinuteBar(kTradingDate, 571, 30001236, 30001236, 30001236, 30001236, 0, 0, 0),
      MinuteBar(kTradingDate, 572, 30001236, 30001236, 30001236, 30001236, 0, 0, 0)};
  // The third bar needs 2 + 7 (a new date) + 8 rates + 12 prices + 1 + 14
  // minute codes + 5 + 15 index words = 64 bytes.
  bars[2].nDate = 20261212;
  bars[2].nOpen = 40000000;
  bars[2].nHigh = 40000000 + 80000000;
  bars[2].nLow = 40000000 - 80000000;
  bars[2].nClose = 40000000 + 80000010;
  bars[2].nABRate = bars[2].nBSRate = 3000000;
  bars[2].iVolume = bars[2].iTurnover = 549755813887;
  bars[2].nMatchItems = 2147483647;
  bars[2].ExtData.Index.nIndex = bars[2].ExtData.Index.nUps = 299999999;
  bars[2].ExtData.Index.nDowns = bars[2].ExtData.Index.nLevels = 299999999;
  const QL_Minute_Packet copy[3] = {bars[0], bars[1], bars[2]};
  int minutes = 3, size = 0;
  short begin[1] = {570}, end[1] = {690};
  std::unique_ptr<char[]> out(CQLSaveData::CompressMinuteData(
      0x00, kTradingDate, bars, minutes, size, 30001234, 0, 0, 0, 1, 0, begin, end));
  ASSERT_TRUE(out);
  EXPECT_EQ(minutes, 2);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(SameBytes(bars[i], copy[i])) << i;
  const Decoded d = Decode(Written(out.get(), size), 2, 0x00);
  ASSERT_TRUE(d.bars);
  EXPECT_EQ(d.preClose, 30001230);
  EXPECT_EQ(d.bars[0].nOpen, 30001230);
  EXPECT_EQ(d.bars[0].nHigh, 30001240);
  EXPECT_EQ(d.bars[0].nClose, 30001240);
  EXPECT_EQ(d.bars[1].nMinute, 571);
}

}  // namespace
