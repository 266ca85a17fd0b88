#include "client/DuplicateSuppression.h"

#include <cstring>

#include "QLSave/StoredTime.h"
#include "QLSave/TypeClasses.h"
#include "client/QLXAPIUtil.h"

namespace {

typedef QL_AskBid::QL_AB_Sec Book;

// The levels' prices then volumes, both sides, follow one another; so do
// the averages and totals before them.
constexpr size_t kLevelsAt = offsetof(Book, nAskPrice);
constexpr size_t kLevelsEnd = offsetof(Book, nAskOrders);
constexpr size_t kTotalsAndAveragesAt = offsetof(Book, nAskAvPrice);
static_assert(offsetof(Book, nAskAvPrice) + 8 == offsetof(Book, iAskTotalVol) &&
                  offsetof(Book, iBidTotalVol) + 8 == kLevelsAt &&
                  offsetof(Book, iBidVol) + sizeof(Book::iBidVol) == kLevelsEnd,
              "averages, totals, prices and volumes follow one another");

// A 64-bit digest of n bytes, n a multiple of 8: 8-byte words dealt to
// four lanes in turn, each multiplied in by an odd constant and mixed, the
// lanes folded together at the end (a few cycles a word, the lanes
// independent).
uint64_t Digest(const void* bytes, size_t n) {
  constexpr uint64_t kOdd[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full,
                                0x165667B19E3779F9ull, 0xD6E8FEB86659FD93ull};
  uint64_t lanes[4] = {1, 2, 3, 4};
  const char* p = static_cast<const char*>(bytes);
  for (size_t word = 0; word < n / 8; ++word) {
    uint64_t value;
    std::memcpy(&value, p + 8 * word, sizeof value);
    uint64_t& lane = lanes[word % 4];
    lane = (lane ^ value) * kOdd[word % 4];
    lane ^= lane >> 29;
  }
  uint64_t h = n;
  for (int lane = 0; lane < 4; ++lane) h = (h ^ lanes[lane]) * kOdd[(lane + 1) % 4];
  return h ^ (h >> 32);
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

}  // namespace

DataClassKind DataClassKindOf(int nType) {
  const unsigned typeClass = TypeClass::Of(nType);
  if (typeClass == TypeClass::kIndex) return kIndexKind;
  if (typeClass == TypeClass::kFutures || typeClass == TypeClass::kOptions) return kFutureKind;
  return kMarketKind;
}

SnapshotKey SnapshotKey::Of(const QLMarketData_Packet& record) {
  const Book& book = record.ABData.Sec;
  const char* bytes = reinterpret_cast<const char*>(&book);
  // The trade count and turnover, then the averages and totals, in one run.
  struct {
    int64_t iTurnover;
    int32_t nMatchItems;
    char totalsAndAverages[kLevelsAt - kTotalsAndAveragesAt];
  } trades;
  static_assert(sizeof trades % 8 == 0 && (kLevelsEnd - kLevelsAt) % 8 == 0, "whole words");
  std::memset(&trades, 0, sizeof trades);
  trades.iTurnover = record.iTurnover;
  trades.nMatchItems = record.nMatchItems;
  std::memcpy(trades.totalsAndAverages, bytes + kTotalsAndAveragesAt,
              sizeof trades.totalsAndAverages);
  SnapshotKey key;
  key.iVolume = record.iVolume;
  key.nDate = record.nDate;
  key.nTime = record.nTime;
  key.nMilliSecond = record.nMilliSecond;
  key.nMatch = record.nMatch;
  key.nSettlement = book.Ext.Futures.nSettlement;
  key.nEpoch = 0;
  key.levels = Digest(bytes + kLevelsAt, kLevelsEnd - kLevelsAt);
  key.trades = Digest(&trades, sizeof trades);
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
  return a.levels != b.levels || a.nMatch != b.nMatch || a.trades != b.trades;
}

bool CompareDataFutureGT(const SnapshotKey& a, const SnapshotKey& b) {
  if (const int order = CompareVolumeAndDate(a, b)) return order > 0;
  if (CompareTimes(a, b) <= 0) return false;
  return a.levels != b.levels || a.nMatch != b.nMatch || a.nSettlement != b.nSettlement;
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
