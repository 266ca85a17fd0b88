#include "client/DuplicateSuppression.h"

#include <cstring>

#include "QLSave/StoredTime.h"
#include "QLSave/TypeClasses.h"
#include "client/QLXAPIUtil.h"

namespace {

typedef QL_AskBid::QL_AB_Sec Book;

// Byte ranges of the book as a key holds it.
constexpr size_t kSettlementAt = offsetof(Book, Ext);
constexpr size_t kTotalsAndAveragesAt = offsetof(Book, nAskAvPrice);
constexpr size_t kLevelsAt = offsetof(Book, nAskPrice);  // prices, then volumes, both sides
constexpr size_t kLevelsEnd = SnapshotKey::kBookBytes;
static_assert(offsetof(Book, nAskAvPrice) + 8 == offsetof(Book, iAskTotalVol) &&
                  offsetof(Book, iBidTotalVol) + 8 == kLevelsAt &&
                  offsetof(Book, iBidVol) + sizeof(Book::iBidVol) == kLevelsEnd,
              "averages, totals, prices and volumes follow one another");

bool BytesDiffer(const SnapshotKey& a, const SnapshotKey& b, size_t from, size_t to) {
  return std::memcmp(a.book + from, b.book + from, to - from) != 0;
}

// -1, 0 or 1 as a is older, as old, or newer than b: the stored time whole,
// then the milliseconds.
int CompareTimes(const SnapshotKey& a, const SnapshotKey& b) {
  if (a.nTime != b.nTime) return a.nTime > b.nTime ? 1 : -1;
  if (a.nMilliSecond != b.nMilliSecond) return a.nMilliSecond > b.nMilliSecond ? 1 : -1;
  return 0;
}

// Volume, then date, decide when they differ: 1 newer, -1 older, 0 equal.
int CompareVolumeAndDate(const SnapshotKey& a, const SnapshotKey& b) {
  if (a.iVolume != b.iVolume) return a.iVolume > b.iVolume ? 1 : -1;
  if (a.nDate != b.nDate) return a.nDate > b.nDate ? 1 : -1;
  return 0;
}

int32_t SettlementOf(const SnapshotKey& key) {
  int32_t settlement;
  std::memcpy(&settlement,
              key.book + kSettlementAt + offsetof(QL_AB_Ext::QL_AB_Futures, nSettlement),
              sizeof settlement);
  return settlement;
}

}  // namespace

DataClassKind DataClassKindOf(int nType) {
  const unsigned typeClass = TypeClass::Of(nType);
  if (typeClass == TypeClass::kIndex) return kIndexKind;
  if (typeClass == TypeClass::kFutures || typeClass == TypeClass::kOptions) return kFutureKind;
  return kMarketKind;
}

SnapshotKey SnapshotKey::Of(const QLMarketData_Packet& record) {
  SnapshotKey key;
  key.iVolume = record.iVolume;
  key.iTurnover = record.iTurnover;
  key.nDate = record.nDate;
  key.nTime = record.nTime;
  key.nMilliSecond = record.nMilliSecond;
  key.nMatch = record.nMatch;
  key.nMatchItems = record.nMatchItems;
  key.nHeld = 1;
  std::memcpy(key.book, &record.ABData.Sec, sizeof key.book);
  return key;
}

DayTimeInInt StampOf(const QLMarketData_Packet& record) {
  DayTimeInInt stamp;
  stamp.nDate = record.nDate;
  stamp.nTime =
      QLXAPIUtil::TranslateNsdTimeMinisecond(record.nTime & kSecondsMask, record.nMilliSecond);
  return stamp;
}

DayTimeInInt StampOf(const SnapshotKey& key) {
  DayTimeInInt stamp;
  stamp.nDate = key.nDate;
  stamp.nTime = QLXAPIUtil::TranslateNsdTimeMinisecond(key.nTime & kSecondsMask, key.nMilliSecond);
  return stamp;
}

bool CompareDataIndexGT(const SnapshotKey& a, const SnapshotKey& b) {
  if (const int order = CompareVolumeAndDate(a, b)) return order > 0;
  if (b.iVolume == 0) return CompareTimes(a, b) > 0;
  return CompareTimes(a, b) > 0 || a.nMatch != b.nMatch;
}

bool CompareDataMarketGT(const SnapshotKey& a, const SnapshotKey& b) {
  if (const int order = CompareVolumeAndDate(a, b)) return order > 0;
  if (CompareTimes(a, b) <= 0) return false;
  return BytesDiffer(a, b, kLevelsAt, kLevelsEnd) || a.nMatch != b.nMatch ||
         a.nMatchItems != b.nMatchItems || a.iTurnover != b.iTurnover ||
         BytesDiffer(a, b, kTotalsAndAveragesAt, kLevelsAt);
}

bool CompareDataFutureGT(const SnapshotKey& a, const SnapshotKey& b) {
  if (const int order = CompareVolumeAndDate(a, b)) return order > 0;
  if (CompareTimes(a, b) <= 0) return false;
  return BytesDiffer(a, b, kLevelsAt, kLevelsEnd) || a.nMatch != b.nMatch ||
         SettlementOf(a) != SettlementOf(b);
}

bool IsNewer(DataClassKind kind, const SnapshotKey& a, const SnapshotKey& b) {
  switch (kind) {
    case kMarketKind:
      return CompareDataMarketGT(a, b);
    case kFutureKind:
      return CompareDataFutureGT(a, b);
    case kIndexKind:
      return CompareDataIndexGT(a, b);
  }
  return false;
}
