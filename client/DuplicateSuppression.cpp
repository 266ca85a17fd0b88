#include "client/DuplicateSuppression.h"

#include <cstring>

#include "QLSave/StoredTime.h"
#include "QLSave/TypeClasses.h"
#include "client/QLXAPIUtil.h"

namespace {

// -1, 0 or 1 as a is older, as old, or newer than b: the stored time whole,
// then the milliseconds.
int CompareTimes(const QLMarketData_Packet& a, const QLMarketData_Packet& b) {
  if (a.nTime != b.nTime) return a.nTime > b.nTime ? 1 : -1;
  if (a.nMilliSecond != b.nMilliSecond) return a.nMilliSecond > b.nMilliSecond ? 1 : -1;
  return 0;
}

// Volume, then date, decide when they differ: 1 newer, -1 older, 0 equal.
int CompareVolumeAndDate(const QLMarketData_Packet& a, const QLMarketData_Packet& b) {
  if (a.iVolume != b.iVolume) return a.iVolume > b.iVolume ? 1 : -1;
  if (a.nDate != b.nDate) return a.nDate > b.nDate ? 1 : -1;
  return 0;
}

template <class T>
bool Differ(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) != 0;
}

bool BooksDiffer(const QL_AskBid::QL_AB_Sec& a, const QL_AskBid::QL_AB_Sec& b) {
  return Differ(a.nAskPrice, b.nAskPrice) || Differ(a.iAskVol, b.iAskVol) ||
         Differ(a.nBidPrice, b.nBidPrice) || Differ(a.iBidVol, b.iBidVol);
}

}  // namespace

DataClassKind DataClassKindOf(int nType) {
  const unsigned typeClass = TypeClass::Of(nType);
  if (typeClass == TypeClass::kIndex) return kIndexKind;
  if (typeClass == TypeClass::kFutures || typeClass == TypeClass::kOptions) return kFutureKind;
  return kMarketKind;
}

DayTimeInInt StampOf(const QLMarketData_Packet& record) {
  DayTimeInInt stamp;
  stamp.nDate = record.nDate;
  stamp.nTime =
      QLXAPIUtil::TranslateNsdTimeMinisecond(record.nTime & kSecondsMask, record.nMilliSecond);
  return stamp;
}

bool CompareDataIndexGT(const QLMarketData_Packet& a, const QLMarketData_Packet& b) {
  if (const int order = CompareVolumeAndDate(a, b)) return order > 0;
  if (b.iVolume == 0) return CompareTimes(a, b) > 0;
  return CompareTimes(a, b) > 0 || a.nMatch != b.nMatch;
}

bool CompareDataMarketGT(const QLMarketData_Packet& a, const QLMarketData_Packet& b) {
  if (const int order = CompareVolumeAndDate(a, b)) return order > 0;
  if (CompareTimes(a, b) <= 0) return false;
  const QL_AskBid::QL_AB_Sec& x = a.ABData.Sec;
  const QL_AskBid::QL_AB_Sec& y = b.ABData.Sec;
  return BooksDiffer(x, y) || a.nMatch != b.nMatch || a.nMatchItems != b.nMatchItems ||
         a.iTurnover != b.iTurnover || x.iBidTotalVol != y.iBidTotalVol ||
         x.iAskTotalVol != y.iAskTotalVol || x.nBidAvPrice != y.nBidAvPrice ||
         x.nAskAvPrice != y.nAskAvPrice;
}

bool CompareDataFutureGT(const QLMarketData_Packet& a, const QLMarketData_Packet& b) {
  if (const int order = CompareVolumeAndDate(a, b)) return order > 0;
  if (CompareTimes(a, b) <= 0) return false;
  return BooksDiffer(a.ABData.Sec, b.ABData.Sec) || a.nMatch != b.nMatch ||
         a.ABData.Sec.Ext.Futures.nSettlement != b.ABData.Sec.Ext.Futures.nSettlement;
}
