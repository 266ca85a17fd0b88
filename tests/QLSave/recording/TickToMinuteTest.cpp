// Minute bars from ticks: the day's minute numbering, a day of hand-made
// ticks worked out bar by bar, 64-bit volumes, a night session, and the
// stored block made from a day of ticks read back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "QLSave/QLSaveData.h"
#include "QLSave/recording/MinuteBars.h"
#include "QLSave/recording/TradingPeriods.h"
#include "tests/QLSave/recording/MarketSeries.h"
#include "tests/QLSave/recording/RecordingFixtures.h"

namespace {

using namespace recording_test;
using QLRecord::TradingPeriods;

constexpr int kTradingDate = 20261211;
constexpr int32_t kInside = 0x800000;
constexpr int32_t kOutside = 0x400000;

TEST(TradingPeriods, DayNumbering) {
  const short dayBegin[2] = {570, 780}, dayEnd[2] = {690, 900};
  const TradingPeriods day(2, dayBegin, dayEnd);
  EXPECT_FALSE(day.night);
  // 121 + 121 minutes, and the call auction's 5 before them: 247.
  EXPECT_EQ(day.Minutes(), 242);
  EXPECT_EQ(day.FirstBarMinute(true), 565);
  EXPECT_EQ(day.PeriodOf(700), -1);
  EXPECT_EQ(day.PeriodOf(780), 1);

  // A night session crossing midnight: its evening counts back from 0.
  const short nightBegin[4] = {1260, 540, 630, 810}, nightEnd[4] = {150, 615, 690, 900};
  const TradingPeriods night(4, nightBegin, nightEnd);
  EXPECT_TRUE(night.night);
  EXPECT_EQ(night.begin[0], -180);
  EXPECT_EQ(night.end[0], 150);
  EXPECT_EQ(night.begin[1], 540);
  EXPECT_EQ(night.FirstBarMinute(false), -180);
  EXPECT_EQ(night.Minutes(), 331 + 76 + 61 + 91);
  // Times of the evening before, from 99 minutes before it begins.
  EXPECT_EQ(night.DayMinute(1255, 20261210, kTradingDate), -185);
  EXPECT_EQ(night.DayMinute(1160, 20261210, kTradingDate), 1160);
  EXPECT_EQ(night.DayMinute(1255, 0, kTradingDate), 1255);
  EXPECT_EQ(night.DayMinute(10, kTradingDate, kTradingDate), 10);

  // An evening that ends before midnight lies wholly before 0.
  const short eveningBegin[2] = {1260, 540}, eveningEnd[2] = {1380, 690};
  const TradingPeriods evening(2, eveningBegin, eveningEnd);
  EXPECT_EQ(evening.begin[0], -180);
  EXPECT_EQ(evening.end[0], -60);
  EXPECT_EQ(evening.Minutes(), 121 + 151);
}

QL_Tick_Packet Tick(int date, int32_t time, int32_t price, int32_t high, int32_t low,
                    int64_t volume, int32_t count) {
  QL_Tick_Packet t = Zeroed<QL_Tick_Packet>();
  t.nDate = date;
  t.nTime = time;
  t.nPrice = t.nOpen = price;
  t.nHigh = high;
  t.nLow = low;
  t.iVolume = volume;
  t.iTurnover = volume * 10;
  t.nMatchItems = count;
  return t;
}

// A share's day: a pre-open tick, the call auction at 9:25, two trades at
// 9:30 (inside, then outside), an unchanged tick at 9:31, a trade at 11:31
// between the periods, one at 13:00 and a late one at 15:03.
std::vector<QL_Tick_Packet> ShareDay(int64_t base) {
  std::vector<QL_Tick_Packet> t = {
      Tick(kTradingDate, 33300, 0, 0, 0, 0, 0),
      Tick(kTradingDate, 33900, 100500, 100500, 100500, 1000, 5),
      Tick(kTradingDate, 34210 | kInside, 100600, 100600, 100500, 1500, 8),
      Tick(kTradingDate, 34250 | kOutside, 100400, 100600, 100400, 1800, 9),
      Tick(kTradingDate, 34265, 100400, 100600, 100400, 1800, 9),
      Tick(kTradingDate, 41460, 100700, 100700, 100400, 2000, 10),
      Tick(kTradingDate, 46830, 100800, 100800, 100400, 2100, 11),
      Tick(kTradingDate, 54180, 100900, 100900, 100400, 2200, 12),
  };
  t[0].chTradeFlag = 'P';
  for (QL_Tick_Packet& k : t) k.iVolume += base;
  return t;
}

struct Want {
  int minute;
  int32_t open, high, low, close;
  int64_t volume;
  int32_t count, bsRate;
};

TEST(TickToMinute, ShareDayBarByBar) {
  std::vector<QL_Tick_Packet> ticks = ShareDay(0);
  const std::vector<QL_Tick_Packet> copy = ticks;
  short begin[2] = {570, 780}, end[2] = {690, 900};
  int minutes = -1;
  std::unique_ptr<QL_Minute_Packet[]> bars(TranslateTick2Minute(
      1, 0x10, kTradingDate, ticks.data(), int(ticks.size()), minutes, 100000, 0, 0, 2, 0, begin,
      end));
  ASSERT_TRUE(bars);
  // The volumes count half of an unmarked trade to each side: 500/500 at
  // 9:25; +500 inside, +300 outside at 9:30; 100/100 and 50/50 by 13:00;
  // 50/50 at 15:03.
  const Want want[] = {
      {565, 100500, 100500, 100500, 100500, 1000, 5, 5000},
      {570, 100600, 100600, 100400, 100400, 800, 4, 5555},   // 1000 of 1800
      {780, 100700, 100800, 100700, 100800, 300, 2, 5476},   // 1150 of 2100
      {900, 100900, 100900, 100900, 100900, 100, 1, 5454},   // 1200 of 2200
  };
  ASSERT_EQ(minutes, 4);  // 9:31 changed nothing and has no bar
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const QL_Minute_Packet& b = bars[i];
    EXPECT_EQ(b.nDate, kTradingDate);
    EXPECT_EQ(b.nMinute, want[i].minute);
    EXPECT_EQ(b.nOpen, want[i].open);
    EXPECT_EQ(b.nHigh, want[i].high);
    EXPECT_EQ(b.nLow, want[i].low);
    EXPECT_EQ(b.nClose, want[i].close);
    EXPECT_EQ(b.iVolume, want[i].volume);
    EXPECT_EQ(b.iTurnover, want[i].volume * 10);
    EXPECT_EQ(b.nMatchItems, want[i].count);
    EXPECT_EQ(b.nBSRate, want[i].bsRate);
    EXPECT_EQ(b.nABRate, 0);
  }
  EXPECT_EQ(std::memcmp(ticks.data(), copy.data(), ticks.size() * sizeof ticks[0]), 0);

  // Volumes beyond 32 bits.
  constexpr int64_t kBig = 5000000000;
  std::vector<QL_Tick_Packet> big = ShareDay(kBig);
  bars.reset(TranslateTick2Minute(1, 0x10, kTradingDate, big.data(), int(big.size()), minutes,
                                  100000, 0, 0, 2, 0, begin, end));
  ASSERT_EQ(minutes, 4);
  EXPECT_EQ(bars[0].iVolume, kBig + 1000);
  EXPECT_EQ(bars[1].iVolume, 800);

  // Nothing to build from.
  EXPECT_EQ(TranslateTick2Minute(1, 0x10, kTradingDate, ticks.data(), 0, minutes, 100000, 0, 0,
                                 2, 0, begin, end),
            nullptr);
  EXPECT_EQ(TranslateTick2Minute(1, 0x10, kTradingDate, ticks.data(), 1, minutes, 100000, 0, 0,
                                 2, 0, begin, end),
            nullptr);  // only the pre-open tick
  EXPECT_EQ(minutes, 0);
}

TEST(TickToMinute, NightSession) {
  // A future: 21:00 and 23:59 of the evening before, 0:10 and 9:00.
  std::vector<QL_Tick_Packet> ticks = {
      Tick(20261210, 75605, 40000000, 40000000, 40000000, 10, 1),
      Tick(20261210, 86370, 40002000, 40002000, 40000000, 20, 2),
      Tick(kTradingDate, 600, 40004000, 40004000, 40000000, 30, 3),
      Tick(kTradingDate, 32430, 40006000, 40006000, 40000000, 40, 4),
  };
  ticks[3].ABData.Sec.Ext.Futures.nPositions = 1234;
  short begin[2] = {1260, 540}, end[2] = {150, 690};
  int minutes = 0;
  std::unique_ptr<QL_Minute_Packet[]> bars(TranslateTick2Minute(
      0, 0x70, kTradingDate, ticks.data(), int(ticks.size()), minutes, 40000000, 0, 0, 2, 0,
      begin, end));
  ASSERT_EQ(minutes, 4);
  const int wantMinute[4] = {1260, 1439, 10, 540};
  const int wantDate[4] = {20261210, 20261210, kTradingDate, kTradingDate};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(bars[i].nMinute, wantMinute[i]) << i;
    EXPECT_EQ(bars[i].nDate, wantDate[i]) << i;
    EXPECT_EQ(bars[i].iVolume, 10) << i;
  }
  // The last bar takes the last tick's open interest.
  EXPECT_EQ(bars[3].ExtData.Futures.nPositions, 1234);
}

TEST(TickToMinute, StoredBlockFromADayOfTicksReadsBack) {
  const SeriesCase cases[] = {{"share", 0x10, 100000, 100, false},
                              {"fund", 0x22, 12340, 10, false},
                              {"future", 0x70, 40000000, 2000, false}};
  for (const SeriesCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto day = MarketSeries(c, 3).Day(c, 9000);
    std::vector<QL_Tick_Packet> ticks;
    for (const QLMarketData_Packet& p : day) ticks.push_back(TickOf(p));
    QLMarketData_Packet packet = day.front();
    QLXMarketExchangeSet market = Zeroed<QLXMarketExchangeSet>();
    market.nExchItems = 2;
    market.nBeginTime[0] = 570;
    market.nEndTime[0] = 690;
    market.nBeginTime[1] = 780;
    market.nEndTime[1] = 900;

    int expected = 0;
    std::unique_ptr<QL_Minute_Packet[]> bars(TranslateTick2Minute(
        1, c.type, kTradingDate, ticks.data(), int(ticks.size()), expected, packet.nPreClose, 0, 0,
        2, 0, market.nBeginTime, market.nEndTime));
    ASSERT_GT(expected, 200);
    int size = 0, items = int(ticks.size());
    std::unique_ptr<char[]> block(CreateMinuteSaveDataFromTick(kTradingDate, ticks.data(), size,
                                                               items, &packet, &market));
    ASSERT_TRUE(block);
    ASSERT_EQ(items, expected);

    int preClose, periods, timeDif, settlement, position;
    int64_t preVolume;
    short begin[4], end[4];
    std::unique_ptr<QL_Minute_Packet[]> read(CQLSaveData::DecompressMinuteData(
        block.get(), c.type, size, items, kTradingDate, preClose, preVolume, settlement,
        position, periods, timeDif, begin, end));
    ASSERT_TRUE(read);
    EXPECT_EQ(preClose, packet.nPreClose);
    EXPECT_EQ(preVolume, packet.iPreVolume);
    for (int i = 0; i < items; ++i) {
      QL_Minute_Packet want = bars[i];
      if (c.type == 0x70) {
        want.nMatchItems = 0;  // a future's third value is its open interest
        want.ExtData.Futures.nCurDelta = 0;
      }
      ASSERT_EQ(std::memcmp(&read[i], &want, sizeof want), 0) << i << " minute " << want.nMinute;
    }
  }
}

}  // namespace
