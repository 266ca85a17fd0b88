// Minute bars from a day's ticks: a walk over the day's minutes that gives
// each minute holding ticks a bar (ticks between two periods join the bar
// of the next period's first minute, late ticks the last period's last
// bar), and the stored minute block made from them.
#include <cstring>

#include "QLSave/QLSaveData.h"
#include "QLSave/StoredTime.h"
#include "QLSave/recording/MinuteBarRules.h"
#include "QLSave/recording/MinuteBars.h"
#include "QLSave/recording/RecordingFormats.h"
#include "QLSave/recording/TradingPeriods.h"

namespace QLRecord {
namespace {

constexpr char kPreOpenFlag = 'P';  // the trade flag of a pre-open tick
// The last period's last bar takes ticks up to this many minutes later.
constexpr int kLateTradeMinutes = 5;
// Book levels whose volumes give the book's bid share.
constexpr int kRateLevels = 5;
// The walk stops once it has built this many bars beyond the day's minutes.
constexpr int kExtraBars = 30;

struct Totals {
  int64_t volume = 0;
  int64_t turnover = 0;
  int32_t trades = 0;
};

// An index's value from its statistics' change against the previous close.
int32_t IndexValue(int32_t preClose, int32_t change) {
  const double v = preClose * (change / 10000.0 + 1.0);
  if (!(v > -2147483648.0 && v < 2147483648.0)) return v > 0 ? INT32_MAX : INT32_MIN;
  return int32_t(v);
}

int32_t BidShareOfTopLevels(const QL_AskBid::QL_AB_Sec& book) {
  int64_t bid = 0, ask = 0;
  for (int l = 0; l < kRateLevels; ++l) {
    bid += uint32_t(book.iBidVol[l]);  // the low 32 bits of each level
    ask += uint32_t(book.iAskVol[l]);
  }
  return Share(bid, ask);
}

// A future's open interest, settlement and delta as a tick's book carries them.
void TakeFuturesValues(const QL_Tick_Packet& tick, QL_Minute_Packet& bar) {
  const auto& f = tick.ABData.Sec.Ext.Futures;
  bar.ExtData.Futures.nPositions = f.nPositions;
  bar.ExtData.Futures.nSettlement = f.nSettlement;
  bar.ExtData.Futures.nCurDelta = f.nCurDelta;
}

class TickWalk {
 public:
  TickWalk(int nType, int nTradingDay, const QL_Tick_Packet* ticks, int count, int nPreClose,
           int nTimeDif, const TradingPeriods& periods)
      : type_(nType),
        tradingDay_(nTradingDay),
        ticks_(ticks),
        count_(count),
        preClose_(nPreClose),
        timeDif_(nTimeDif),
        periods_(periods) {}

  // The first tick that traded: futures and options skip their ticks
  // without volume, every class its pre-open ticks and ticks without a price,
  // and an inconsistent first tick without volume. count_ when none did.
  int FindStart() {
    int i = 0;
    if (TypeClass::IsDerivative(type_)) {
      while (i < count_ && ticks_[i].iVolume == 0) ++i;
    }
    i = SkipUntraded(i);
    if (i < count_) {
      const QL_Tick_Packet& t = ticks_[i];
      const bool inconsistent = (t.nHigh > 0 && t.nHigh < t.nPrice) || t.nPrice < t.nLow;
      if (inconsistent && t.iVolume == 0) i = SkipUntraded(i + 1);
    }
    start_ = i;
    if (i < count_) {
      firstOpen_ = 0;
      for (int j = i; j < count_ && firstOpen_ == 0; ++j) firstOpen_ = ticks_[j].nOpen;
      if (firstOpen_ == 0) firstOpen_ = ticks_[i].nPrice;
    }
    return i;
  }

  // Walks the minutes from the first bar minute; returns the bars built.
  int Walk(int firstMinute, int maxBars, QL_Minute_Packet* bars) {
    int t = firstMinute, period = 0, next = start_, built = 0;
    const int last = periods_.count - 1;
    while (next < count_ && built < maxBars) {
      const int bound = (period == last && t == periods_.end[last]) ? t + kLateTradeMinutes : t;
      if (MinuteOf(ticks_[next]) <= bound) {
        const int first = next;
        while (next < count_ && MinuteOf(ticks_[next]) <= bound) CountSide(next++);
        QL_Minute_Packet bar;
        if (Build(first, next, t, bar)) {
          bars[built++] = bar;
          const QL_Tick_Packet& end = ticks_[next - 1];
          kept_ = Totals{end.iVolume, end.iTurnover, end.nMatchItems};
          keptAny_ = true;
        }
      }
      if (period <= last && t >= periods_.end[period]) {
        ++period;
        if (period <= last) {
          t = periods_.begin[period];
          continue;
        }
      }
      ++t;
    }
    return built;
  }

 private:
  int SkipUntraded(int i) const {
    while (i < count_ && (ticks_[i].chTradeFlag == kPreOpenFlag || ticks_[i].nPrice <= 0)) ++i;
    return i;
  }

  // A tick's minute in the day's numbering; at a market behind the clock's
  // day, minutes before the time difference lie after midnight.
  int MinuteOf(const QL_Tick_Packet& t) const {
    const int clock = (t.nTime & kSecondsMask) / 60;
    if (clock < timeDif_ * 60) return clock + kMinutesPerDay;
    return periods_.DayMinute(clock, t.nDate, tradingDay_);
  }

  // Whether tick i traded: its volume or price differs from the tick
  // before it (the first tick: it has volume, or left the previous close).
  bool Differs(int i) const {
    const QL_Tick_Packet& t = ticks_[i];
    if (i == start_) return t.iVolume != 0 || t.nPrice != preClose_;
    return t.iVolume != ticks_[i - 1].iVolume || t.nPrice != ticks_[i - 1].nPrice;
  }

  // Inside and outside volumes over the day: a marked tick's volume change
  // counts to its side, an unmarked one's half to each.
  void CountSide(int i) {
    if (TypeClass::Of(type_) == TypeClass::kIndex) return;
    const QL_Tick_Packet& t = ticks_[i];
    const int64_t volume = i == start_ ? t.iVolume : Sub64(t.iVolume, ticks_[i - 1].iVolume);
    if (t.nTime & kInsideTrade) {
      inside_ = Add64(inside_, volume);
    } else if (t.nTime & kOutsideTrade) {
      outside_ = Add64(outside_, volume);
    } else {
      inside_ = Add64(inside_, volume / 2);
      outside_ = Add64(outside_, volume / 2);
    }
  }

  // The bar of minute t from ticks [first, end); false when it is not kept.
  bool Build(int first, int end, int t, QL_Minute_Packet& bar) const {
    std::memset(&bar, 0, sizeof bar);
    const QL_Tick_Packet& f = ticks_[first];
    bar.nDate = f.nDate > kEarliestDate ? f.nDate : 0;
    bar.nMinute = t < 0 ? t + kMinutesPerDay : t;
    if (Differs(first)) {
      int32_t open = keptAny_ ? f.nPrice : first == start_ ? firstOpen_ : f.nOpen;
      bar.nOpen = open != 0 ? open : f.nPrice;
      bar.nHigh = bar.nLow = bar.nClose = f.nPrice;
    }
    for (int i = first; i < end; ++i) {
      if (i == start_ || !Differs(i)) continue;
      const QL_Tick_Packet& tick = ticks_[i];
      const QL_Tick_Packet& before = ticks_[i - 1];
      const int32_t p = tick.nPrice;
      if (p > 0) {
        if (bar.nOpen == 0) bar.nOpen = p;
        if (p > bar.nHigh) bar.nHigh = p;
        if (p >= tick.nLow && (bar.nLow == 0 || p < bar.nLow)) bar.nLow = p;
      }
      // A new day high or low reached within the minute.
      if (tick.nHigh > before.nHigh) bar.nHigh = tick.nHigh;
      if (tick.nLow > 0 && (tick.nLow < before.nLow || before.nLow == 0)) bar.nLow = tick.nLow;
    }
    const QL_Tick_Packet& last = ticks_[end - 1];
    bar.nClose = last.nPrice;
    bar.iVolume = Sub64(last.iVolume, kept_.volume);
    bar.iTurnover = Sub64(last.iTurnover, kept_.turnover);
    bar.nMatchItems = Diff32(last.nMatchItems, kept_.trades);
    const unsigned cls = TypeClass::Of(type_);
    if (cls == TypeClass::kIndex) {
      const auto& ix = last.ABData.Indexs;
      bar.ExtData.Index.nIndex = IndexValue(preClose_, ix.nIndex);
      bar.ExtData.Index.nUps = ix.nZDP[0];
      bar.ExtData.Index.nDowns = ix.nZDP[1];
      bar.ExtData.Index.nLevels = ix.nZDP[2];
      bar.nBSRate = ix.mmb;
      return !(last.iTurnover != 0 && bar.iTurnover == 0);
    }
    if (cls != TypeClass::kBestPrice) {
      bar.nBSRate = Share(inside_, outside_);
      bar.nABRate = BidShareOfTopLevels(last.ABData.Sec);
    }
    if (TypeClass::IsDerivative(type_)) {
      TakeFuturesValues(last, bar);
    } else if (cls == TypeClass::kFund) {
      bar.ExtData.Fund.nNetValue = TickFundValue(last);
    }
    return bar.nOpen != 0;
  }

  const int type_;
  const int tradingDay_;
  const QL_Tick_Packet* ticks_;
  const int count_;
  const int32_t preClose_;
  const int timeDif_;
  const TradingPeriods& periods_;
  int start_ = 0;
  int32_t firstOpen_ = 0;
  Totals kept_;
  bool keptAny_ = false;
  int64_t inside_ = 0;
  int64_t outside_ = 0;
};

}  // namespace
}  // namespace QLRecord

using namespace QLRecord;

QL_Minute_Packet* TranslateTick2Minute(int bJHJJTime, int nType, int nTradingDay,
                                       QL_Tick_Packet* pTick, int nTicks, int& nMinutes,
                                       int nPreClose, int /*nPreSettlement*/,
                                       int /*nPrePosition*/, int nExchItems, int nTimeDif,
                                       short* nBegin, short* nEnd) {
  nMinutes = 0;
  const TradingPeriods periods(nExchItems, nBegin, nEnd);
  const int minutes = periods.Minutes() + (bJHJJTime ? kCallAuctionMinutes : 0);
  if (!pTick || nTicks <= 0 || periods.count == 0 || minutes <= 0) return nullptr;
  TickWalk walk(nType, nTradingDay, pTick, nTicks, nPreClose, nTimeDif, periods);
  if (walk.FindStart() >= nTicks) return nullptr;
  QL_Minute_Packet* bars = NewBars(minutes);
  if (!bars) return nullptr;
  nMinutes = walk.Walk(periods.FirstBarMinute(bJHJJTime != 0), minutes + kExtraBars, bars);
  if (TypeClass::IsDerivative(nType) && nMinutes > 0) {
    TakeFuturesValues(pTick[nTicks - 1], bars[nMinutes - 1]);
  }
  return bars;
}

char* CreateMinuteSaveDataFromTick(int nDate, QL_Tick_Packet* pTick, int& nSize, int& nItems,
                                   QLMarketData_Packet* pMDData,
                                   QLXMarketExchangeSet* pMarketSet) {
  nSize = 0;
  int periods = 0, timeDif = 0;
  short* begin = nullptr;
  short* end = nullptr;
  if (pMDData && pMDData->nExchItems > 0) {
    periods = pMDData->nExchItems;
    timeDif = pMDData->nTimeDif;
    begin = pMDData->nBeginTime;
    end = pMDData->nEndTime;
  } else if (pMarketSet) {
    periods = pMarketSet->nExchItems;
    timeDif = pMarketSet->nTimeDif;
    begin = pMarketSet->nBeginTime;
    end = pMarketSet->nEndTime;
  }
  int bars = 0;
  QL_Minute_Packet* minutes = nullptr;
  if (pMDData) {
    const QLMarketData_Packet& p = *pMDData;
    minutes = TranslateTick2Minute(1, p.nType, nDate, pTick, nItems, bars, p.nPreClose,
                                   ExtraWord(p.Exdata, 0), ExtraWord(p.Exdata, 1), periods,
                                   timeDif, begin, end);
  }
  char* block = nullptr;
  if (minutes && bars > 0) {
    const QLMarketData_Packet& p = *pMDData;
    block = CQLSaveData::CompressMinuteData(p.nType, nDate, minutes, bars, nSize, p.nPreClose,
                                            p.iPreVolume, ExtraWord(p.Exdata, 0),
                                            ExtraWord(p.Exdata, 1), periods, timeDif, begin,
                                            end);
  }
  delete[] minutes;
  nItems = block ? bars : 0;
  if (!block) nSize = 0;
  return block;
}
