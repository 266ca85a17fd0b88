// The dynamic minute builder: called for every snapshot change of a
// security, it keeps the bar being built in the packet's Minute and the last
// bar written in PreMinute, and writes a bar once a snapshot inside a
// trading period has passed its minute (the day's first bar behind the
// block head).
#include <algorithm>
#include <cstring>

#include "QLSave/QLSaveData.h"
#include "QLSave/StoredTime.h"
#include "QLSave/recording/MinuteBarRules.h"
#include "QLSave/recording/RecordingFormats.h"
#include "QLSave/recording/TradingPeriods.h"

namespace QLRecord {
namespace {

// The block head: its length byte, three zero bytes, four reference values,
// the period count, the time difference and a pair of minutes per period.
constexpr int kHeadFixed = 22;
constexpr int kMaxHeadPeriods = 4;
constexpr int kMaxTimeDif = 24;
// The series kind of minute bars among a packet's tick-store counts.
constexpr int kMinuteSeries = 1;

int WriteHead(const QLMarketData_Packet& n, const TradingPeriods& periods, int nTimeDif,
              const short* begin, const short* end, char* out) {
  Writer w(out, 0);
  const int len = kHeadFixed + 4 * periods.count;
  w.Byte(unsigned(len));
  for (int i = 0; i < 3; ++i) w.Byte(0);
  w.UInt32(uint32_t(n.nPreClose));
  w.UInt32(uint32_t(n.iPreVolume));
  w.UInt32(uint32_t(ExtraWord(n.Exdata, 0)));
  w.UInt32(uint32_t(ExtraWord(n.Exdata, 1)));
  w.Byte(unsigned(periods.count));
  w.Byte(unsigned(nTimeDif));
  for (int i = 0; i < periods.count; ++i) {
    w.UInt16(uint16_t(begin[i]));
    w.UInt16(uint16_t(end[i]));
  }
  return w.pos();
}

// The book's bid share: of the total volumes, or of the levels' volumes
// when the totals are 0.
int32_t BookRate(const QL_AskBid::QL_AB_Sec& book) {
  if (book.iBidTotalVol != 0 || book.iAskTotalVol != 0) {
    return Share(book.iBidTotalVol, book.iAskTotalVol);
  }
  int64_t bid = 0, ask = 0;
  for (int l = 0; l < 10; ++l) {
    bid = Add64(bid, book.iBidVol[l]);
    ask = Add64(ask, book.iAskVol[l]);
  }
  return Share(bid, ask);
}

// What the bar takes from every snapshot: the last price as its close and
// the running totals, rates and extension values.
void TakeSnapshot(const QLMarketData_Packet& n, QL_Minute_Packet& bar) {
  bar.nClose = n.nMatch;
  bar.iVolume = n.iVolume;
  bar.iTurnover = n.iTurnover;
  bar.nMatchItems = n.nMatchItems;
  bar.nBSRate = Share(n.iBuyVolume, n.iSaleVolume);
  const unsigned cls = TypeClass::Of(n.nType);
  if (cls == TypeClass::kIndex) {
    const auto& ix = n.ABData.Indexs;
    bar.ExtData.Index.nIndex = ix.nIndex;
    bar.ExtData.Index.nUps = ix.nZDP[0];
    bar.ExtData.Index.nDowns = ix.nZDP[1];
    bar.ExtData.Index.nLevels = ix.nZDP[2];
    return;
  }
  bar.nABRate = BookRate(n.ABData.Sec);
  if (TypeClass::IsDerivative(n.nType)) {
    bar.ExtData.Futures.nPositions = n.ABData.Sec.Ext.Futures.nPositions;
    bar.ExtData.Futures.nSettlement = n.ABData.Sec.Ext.Futures.nSettlement;
  } else if (cls == TypeClass::kFund) {
    bar.ExtData.Fund.nNetValue = n.Exdata.ETF.nIOPV;
  }
}

// A trade moves the bar's high and low; a bar without an open opens.
void TakeTrade(int32_t price, QL_Minute_Packet& bar) {
  if (bar.nOpen == 0) {
    bar.nOpen = bar.nHigh = bar.nLow = price;
    return;
  }
  bar.nHigh = std::max(bar.nHigh, price);
  if (bar.nLow == 0 || price < bar.nLow) bar.nLow = price;
}

}  // namespace
}  // namespace QLRecord

using namespace QLRecord;

int CQLSaveData::CompressNsdDynMinuteData(int nTradingDate, QLMarketData_Packet* pOldData,
                                          QLMarketData_Packet* pdata, int nExchItems,
                                          int nTimeDif, short* sBeginTime, short* sEndTime,
                                          char* pbuffer) {
  // The block head describes 1 to 4 periods and a time difference of 0 to 24.
  if (!pOldData || !pdata || !pbuffer || !sBeginTime || !sEndTime || nExchItems < 1 ||
      nExchItems > kMaxHeadPeriods || nTimeDif < 0 || nTimeDif > kMaxTimeDif) {
    return -1;
  }
  const QLMarketData_Packet& n = *pdata;
  const TradingPeriods periods(nExchItems, sBeginTime, sEndTime);
  const int firstBar = periods.FirstBarMinute(HasCallAuctionBar(n.nType));
  const int minute =
      periods.DayMinute((n.nTime & kSecondsMask) / 60, n.nDate, nTradingDate);
  const bool traded = n.nMatch != pOldData->nMatch || n.iVolume != pOldData->iVolume;
  const bool dayStarted = pOldData->nTickItems[kMinuteSeries] != 0;
  QL_Minute_Packet& bar = pdata->Minute;
  if (!dayStarted) {
    // Until the day's first bar is written, the bar is the call auction's
    // (or the first period's first minute).
    bar.nMinute = firstBar;
    bar.nDate = n.nDate;
  }

  int written = 0;
  if (minute > bar.nMinute && periods.PeriodOf(minute) >= 0) {
    QL_Minute_Packet pre = pdata->PreMinute;
    int head = 0;
    if (!dayStarted) {
      std::memset(&pre, 0, sizeof pre);
      pre.nClose = n.nPreClose;
      pre.nMinute = firstBar - 1;
      head = WriteHead(n, periods, nTimeDif, sBeginTime, sEndTime, pbuffer);
    }
    // Written in the block's numbering (an absolute minute is taken as it
    // stands); the packet keeps the builder's.
    QL_Minute_Packet item = bar;
    pre.nMinute += periods.EveningShift();
    item.nMinute += periods.EveningShift();
    const int len = CompressNsdDynMinuteDataItem(n.nType, &pre, &item, pbuffer + head);
    if (len < 0) return -1;
    if (len > 0) {  // an empty bar stays open and is offered again
      pdata->PreMinute = bar;
      std::memset(&bar, 0, sizeof bar);
      bar.nMinute = minute;
      bar.nDate = n.nDate;
      written = head + len;
    }
  }
  if (traded) TakeTrade(n.nMatch, bar);
  TakeSnapshot(n, bar);
  return written;
}
