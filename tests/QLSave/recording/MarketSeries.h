// A day of snapshots of one security, as a recorder sees them: time steps
// through the trading periods (a night session starts the evening before),
// a price walking in ticks, cumulative volume, turnover and trade count,
// trade directions and flags, a five-level book around the price, and the
// values of the type's class (index statistics, a fund's value, a future's
// open interest and settlement). Written without the codecs it tests.
#ifndef TESTS_QLSAVE_RECORDING_MARKETSERIES_H_
#define TESTS_QLSAVE_RECORDING_MARKETSERIES_H_

#include <cstring>
#include <random>
#include <vector>

#include "QLSave/QLXDataDefine.h"

namespace recording_test {

constexpr int kSeriesDepth = 5;

struct Session {
  int date;   // the day's date
  int from;   // seconds of the day
  int until;  // inclusive
};

// A day session (call auction 9:15, 9:30-11:30, 13:00-15:00, late trades
// to 15:02) or a night session (the evening before to 2:30, then the day).
inline std::vector<Session> TradingDay(bool night) {
  if (!night) return {{20261211, 33300, 41460}, {20261211, 46800, 54120}};
  return {{20261210, 75540, 86399},
          {20261211, 0, 9000},
          {20261211, 32340, 41400},
          {20261211, 48600, 54060}};
}

// A security to make a day of: its type, price and tick, and whether its
// day starts with a night session.
struct SeriesCase {
  const char* what;
  int type;
  int32_t price;
  int32_t tick;
  bool night;
};

class MarketSeries {
 public:
  MarketSeries(int nType, int32_t startPrice, int32_t tick, unsigned seed)
      : type_(nType), price_(startPrice), tick_(tick), rng_(seed) {}
  MarketSeries(const SeriesCase& c, unsigned seed) : MarketSeries(c.type, c.price, c.tick, seed) {}

  std::vector<QLMarketData_Packet> Day(const SeriesCase& c, int maxSteps) {
    return Day(TradingDay(c.night), maxSteps);
  }

  // Snapshots every few seconds through the sessions.
  std::vector<QLMarketData_Packet> Day(const std::vector<Session>& sessions, int maxSteps) {
    std::vector<QLMarketData_Packet> out;
    QLMarketData_Packet p;
    std::memset(&p, 0, sizeof p);
    p.nType = type_;
    p.nPreClose = price_;
    p.iPreVolume = 12345678;
    p.Exdata.Futures.nPreSettlement = price_ - 2 * tick_;
    p.Exdata.Futures.nPrePosition = 40000;
    for (const Session& s : sessions) {
      for (int t = s.from; t <= s.until && int(out.size()) < maxSteps; t += Pick(0, 9)) {
        p.nDate = s.date;
        p.nTime = t;
        Step(p);
        out.push_back(p);
      }
    }
    return out;
  }

 private:
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  void Step(QLMarketData_Packet& p) {
    // A quote may change without a trade; the last trade's direction, flag
    // and milliseconds then stay.
    const bool trade = Pick(0, 3) != 0;
    if (Pick(0, 5) == 0) spread_ = Pick(0, 1);
    if (trade) {
      p.chMatchFlag = char(Pick(0, 2) == 0 ? 0 : Pick(0, 1) ? 0x80 : 0x40);
      p.nMilliSecond = Pick(0, 1) ? 10 * Pick(0, 99) : Pick(0, 999);
      p.chTradeFlag = Pick(0, 9) == 0 ? 'X' : 0;
      price_ += tick_ * Pick(-3, 3);
      const int64_t volume = 100 * Pick(1, 50);
      p.nMatch = price_;
      p.iVolume += volume;
      p.iTurnover += volume * price_ / 10000 + Pick(0, 2);
      p.nMatchItems += Pick(1, 4);
      (p.chMatchFlag & 0x80 ? p.iBuyVolume : p.iSaleVolume) += volume;
      if (p.nOpen == 0) p.nOpen = p.nHigh = p.nLow = price_;
      if (price_ > p.nHigh) p.nHigh = price_;
      if (price_ < p.nLow) p.nLow = price_;
    }
    const int cls = type_ & 0xF0;
    if (cls == 0x00) {
      auto& ix = p.ABData.Indexs;
      ix.nIndex = p.nMatch == 0 ? 0 : int32_t((int64_t(p.nMatch) - p.nPreClose) * 10000 / p.nPreClose);
      ix.nZDP[0] = 600 + Pick(-20, 20);
      ix.nZDP[1] = 400 + Pick(-20, 20);
      ix.nZDP[2] = 50 + Pick(-5, 5);
      ix.nStocks = 1050;
      return;
    }
    auto& book = p.ABData.Sec;
    for (int l = 0; l < kSeriesDepth && price_ > 0; ++l) {
      book.nBidPrice[l] = price_ - tick_ * (l + 1 + spread_);
      book.nAskPrice[l] = price_ + tick_ * (l + 1);
      if (Pick(0, 2) == 0) book.iBidVol[l] = 100 * Pick(1, 300);
      if (Pick(0, 2) == 0) book.iAskVol[l] = 100 * Pick(1, 300);
    }
    if (cls == 0x70 || cls == 0x90) {
      book.Ext.Futures.nPositions += Pick(-20, 30);
      if (Pick(0, 50) == 0) book.Ext.Futures.nSettlement = price_;
    } else if (cls == 0x20) {
      p.Exdata.ETF.nIOPV = price_ + Pick(-50, 50);
    }
  }

  const int type_;
  int32_t price_;
  const int32_t tick_;
  int spread_ = 0;
  std::mt19937 rng_;
};

// A tick as a recorder keeps a snapshot: the trade's direction as its time
// marks; an index's inside and outside volumes; a fund's value (IOPV) in
// its first extra word, a future's reference values in its extra words.
inline QL_Tick_Packet TickOf(const QLMarketData_Packet& p) {
  QL_Tick_Packet t;
  std::memset(&t, 0, sizeof t);
  const unsigned f = static_cast<unsigned char>(p.chMatchFlag);
  t.nDate = p.nDate;
  t.nTime = p.nTime | (f & 0x80 ? 0x800000 : 0) | (f & 0x40 ? 0x400000 : 0);
  t.nMillisecond = p.nMilliSecond;
  t.nOpen = p.nOpen;
  t.nHigh = p.nHigh;
  t.nLow = p.nLow;
  t.nPrice = p.nMatch;
  t.nMatchItems = p.nMatchItems;
  t.chTradeFlag = p.chTradeFlag;
  t.iVolume = p.iVolume;
  t.iTurnover = p.iTurnover;
  t.ABData = p.ABData;
  const int cls = p.nType & 0xF0;
  if (cls == 0x00) {
    t.iInside = p.iBuyVolume;
    t.iOutside = p.iSaleVolume;
  } else if (cls == 0x20) {
    t.ExtData.ETF.nNetValue = p.Exdata.ETF.nIOPV;
  } else if (cls == 0x70 || cls == 0x90) {
    t.ExtData = p.Exdata;
  }
  return t;
}

}  // namespace recording_test

#endif  // TESTS_QLSAVE_RECORDING_MARKETSERIES_H_
