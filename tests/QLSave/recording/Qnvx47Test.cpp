// Qnvx47 ticks: hand-written records (the first record, minute and second
// forms, price, volume and turnover changes, a record without a trade
// count, signed turnovers of type 20), the Qnvx47 tick block, and cut
// series.
#include <gtest/gtest.h>

#include <memory>

#include "QLSave/QLSaveData.h"
#include "QLSave/recording/RecordingFormats.h"
#include "tests/QLSave/recording/RecordingFixtures.h"

namespace {

using namespace recording_test;

constexpr int32_t kInside = 0x800000;
constexpr int32_t kOutside = 0x400000;

// The first record: minute word 0xC23A (minute 570, direction 3: inside),
// trade count 100, price 10000, volume 500, turnover 5000.
const Bytes kFirst = {0x3A, 0xC2, 0x64, 0x00, 0x10, 0x27, 0x00, 0x00,
                      0xF4, 0x01, 0x00, 0x00, 0x88, 0x13, 0x00, 0x00};
// The same minute; one byte each of price (+5), volume (+20) and turnover
// (+100): F0 0x00, F1 0x24.
const Bytes kSecond = {0x00, 0x24, 0x05, 0x14, 0x64};
// The same minute; the trade count +3 in one byte, the price falls one unit
// without a byte, the volume stays, turnover +7: F0 0x03, F1 0x00.
const Bytes kThird = {0x03, 0x00, 0x03, 0x07};
// The next minute (0x08) with direction 2 (0x80); no trade count; the
// price stays (F1 below 32); one volume unit of 100 (0x10); turnover in
// four bytes, -1.
const Bytes kFourth = {0x88, 0x13, 0xFF, 0xFF, 0xFF, 0xFF};

struct Want {
  int32_t time, price, count, high;
  int64_t volume, turnover;
};
// The seconds made up within minute 570: 1, 6, 11; then 1 in 571. The
// turnovers are multiplied by 10.
const Want kWant[4] = {
    {kInside | 34201, 10000, 100, 10000, 500, 50000},
    {34206, 10005, 100, 10005, 520, 51000},
    {34211, 10004, 103, 10005, 520, 51070},
    {kOutside | 34261, 10004, 103, 10005, 620, 51060},
};

int Decode(const Bytes& series, QL_Tick_Packet* ticks, int items, int type = 0x10) {
  ExactCopy b(series);
  return QLRecord::DecodeQnvx47Ticks(reinterpret_cast<unsigned char*>(b.get()), b.size(), ticks,
                                     type, items);
}

TEST(Qnvx47, HandWrittenRecords) {
  QL_Tick_Packet ticks[4];
  ASSERT_EQ(Decode(Concat({kFirst, kSecond, kThird, kFourth}), ticks, 4), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ticks[i].nTime, kWant[i].time);
    EXPECT_EQ(ticks[i].nPrice, kWant[i].price);
    EXPECT_EQ(ticks[i].nMatchItems, kWant[i].count);  // kept without a count
    EXPECT_EQ(ticks[i].nHigh, kWant[i].high);
    EXPECT_EQ(ticks[i].nLow, 10000);
    EXPECT_EQ(ticks[i].nOpen, 10000);
    EXPECT_EQ(ticks[i].iVolume, kWant[i].volume);
    EXPECT_EQ(ticks[i].iTurnover, kWant[i].turnover);
  }
}

TEST(Qnvx47, FirstRecordRules) {
  // Bits 11-13 of the minute word are bits 16-18 of the trade count.
  Bytes first = kFirst;
  first[1] = 0x0A;  // 0x0A3A: minute 570, count bits 16-18 = 1, no direction
  QL_Tick_Packet ticks[2];
  ASSERT_EQ(Decode(Concat({first, {0x02, 0x00, 0x01, 0x00}}), ticks, 2), 2);
  EXPECT_EQ(ticks[0].nMatchItems, 100);
  EXPECT_EQ(ticks[1].nMatchItems, (1 << 16) + 100 + 1);
  // A turnover above 10,000,000 at more than 200 a unit is dropped.
  Bytes dear = kFirst;
  dear[8] = 10;
  dear[9] = 0;
  dear[12] = 0x00;
  dear[13] = 0x2D;
  dear[14] = 0x31;
  dear[15] = 0x01;  // 20,000,000
  ASSERT_EQ(Decode(dear, ticks, 1), 1);
  EXPECT_EQ(ticks[0].iTurnover, 0);
}

TEST(Qnvx47, SignedTurnoversOfType20) {
  struct Case {
    Bytes turnover;  // F1 low bits and the bytes
    int64_t type20, other;
  } cases[] = {
      {{0x00, 0x7F}, 127, 127},
      {{0x00, 0x80}, -128, 128},
      {{0x01, 0x00, 0x80}, 32768, 32768},
      {{0x01, 0x01, 0x80}, -32767, 32769},
      {{0x02, 0x00, 0x00, 0x80}, 8388608, 8388608},
      {{0x02, 0x01, 0x00, 0x80}, -8388607, 8388609},
      {{0x03, 0xFE, 0xFF, 0xFF, 0xFF}, -2, -2},
  };
  for (const Case& c : cases) {
    for (int type : {20, 0x10}) {
      const Bytes record = Concat({{0x00, c.turnover[0]}, Bytes(c.turnover.begin() + 1, c.turnover.end())});
      QL_Tick_Packet ticks[2];
      ASSERT_EQ(Decode(Concat({kFirst, record}), ticks, 2, type), 2);
      EXPECT_EQ(ticks[1].iTurnover - ticks[0].iTurnover, 10 * (type == 20 ? c.type20 : c.other))
          << type;
    }
  }
}

TEST(Qnvx47, CutSeriesGiveTheirWholeRecords) {
  const Bytes series = Concat({kFirst, kSecond, kThird, kFourth});
  const size_t ends[4] = {16, 21, 25, 31};
  for (size_t cut = 0; cut <= series.size(); ++cut) {
    QL_Tick_Packet ticks[4];
    int whole = 0;
    while (whole < 4 && ends[whole] <= cut) ++whole;
    EXPECT_EQ(Decode(Bytes(series.begin(), series.begin() + cut), ticks, 4), whole) << cut;
  }
}

TEST(Qnvx47, TickBlock) {
  // Head length 0; type 5 (up to 9: the volume travels as turnover); the
  // previous close and volume; the records from byte 12.
  const Bytes head = {0x00, 0x00, 0x05, 0x00, 0x10, 0x27, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  ExactCopy b(Concat({head, kFirst, kSecond, kThird, kFourth}));
  int items = 6, type, preClose, depth, periods = 0;
  int64_t preVolume;
  short begin[2], end[2];
  std::unique_ptr<QL_Tick_Packet[]> ticks(CQLSaveData::DecompressTickData(
      b.get(), 0, b.size(), items, type, preClose, preVolume, depth, &periods, nullptr, begin,
      end));
  ASSERT_TRUE(ticks);
  EXPECT_EQ(items, 4);
  EXPECT_EQ(preClose, 10000);
  EXPECT_EQ(preVolume, -1);
  EXPECT_EQ(periods, 2);
  EXPECT_EQ(begin[1], 780);
  EXPECT_EQ(end[1], 900);
  EXPECT_EQ(ticks[0].iVolume, 50000);
  EXPECT_EQ(ticks[0].iTurnover, 500000);
  EXPECT_EQ(ticks[3].iVolume, 51060);
}

TEST(Qnvx47, OptionRecordsStartAtByte12) {
  // Type 0x90 (an option: only futures keep settlement and position at 12
  // to 19); previous close 1990 (0xC6 0x07), previous volume 5. The first
  // record: minute 570 (0x023A), 10 trades, price 1000, volume 100, money
  // 100000. Then twice F0 0x02 (same minute, one trade-count byte) and F1
  // 0x00 (price unchanged, no volume change, one turnover byte): +0 trades
  // and turnover +5, then +1 trade and +7.
  const Bytes block = {0x00, 0x00, 0x90, 0x02, 0xC6, 0x07, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
                       0x3A, 0x02, 0x0A, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00,
                       0xA0, 0x86, 0x01, 0x00, 0x02, 0x00, 0x00, 0x05, 0x02, 0x00, 0x01, 0x07};
  ExactCopy b(block);
  int items = 3, type, preClose, depth;
  int64_t preVolume;
  std::unique_ptr<QL_Tick_Packet[]> ticks(CQLSaveData::DecompressTickData(
      b.get(), -20240102, b.size(), items, type, preClose, preVolume, depth, nullptr, nullptr,
      nullptr, nullptr));
  ASSERT_TRUE(ticks);
  ASSERT_EQ(items, 3);
  EXPECT_EQ(preClose, 1990);
  EXPECT_EQ(preVolume, 5);
  // Seconds 1, 6 and 11 of 9:30; type 144 (the unsigned byte) is above 9,
  // so volume and turnover stay where they are; the turnover is x 10.
  const int32_t times[3] = {34201, 34206, 34211};
  const int32_t trades[3] = {10, 10, 11};
  const int64_t turnovers[3] = {1000000, 1000050, 1000120};
  for (int i = 0; i < 3; ++i) {
    const QL_Tick_Packet& t = ticks[i];
    EXPECT_EQ(t.nTime, times[i]) << i;
    EXPECT_EQ(t.nPrice, 1000) << i;
    EXPECT_EQ(t.nOpen, 1000) << i;
    EXPECT_EQ(t.nHigh, 1000) << i;
    EXPECT_EQ(t.nLow, 1000) << i;
    EXPECT_EQ(t.nMatchItems, trades[i]) << i;
    EXPECT_EQ(t.iVolume, 100) << i;
    EXPECT_EQ(t.iTurnover, turnovers[i]) << i;
  }
}

}  // namespace
