// When several servers send the same market, each connection decodes it into
// its own store; a snapshot decoded on one connection is delivered only when
// it is newer than every other live connection's copy of the security. These
// decide which copy is newer, by security class, and carry the date and time
// stamped on a delivered record.
//
// A connection's copy is what it last handed over for delivery: the values
// the comparison reads, kept as a SnapshotKey, so that no thread reads
// another connection's store while that connection's data thread writes it.
// The comparisons tell a changed book or trade count by the key's digests.
//
// Times are compared to the millisecond: the stored time of day (whole),
// then its milliseconds, so two book changes in the same second are told
// apart.
#ifndef CLIENT_DUPLICATESUPPRESSION_H_
#define CLIENT_DUPLICATESUPPRESSION_H_

#include <cstddef>
#include <cstdint>

#include "QLSave/QLXDataDefine.h"

// The date and time (HHMMSSmmm) stamped on a delivered snapshot.
struct DayTimeInInt {
  int32_t nDate = 0;
  int32_t nTime = 0;

  bool EarlierThan(const DayTimeInInt& other) const {
    return nDate < other.nDate || (nDate == other.nDate && nTime < other.nTime);
  }
};

// How a snapshot is compared, by the class of its security (nType & 0xF0).
enum DataClassKind {
  kIndexKind = 0,   // class 0x00
  kFutureKind = 1,  // classes 0x70 (futures) and 0x90 (options)
  kMarketKind = 2,  // every other class
};

DataClassKind DataClassKindOf(int nType);

// What the comparisons read of a security's stored record: its volume,
// date, time, last price and a future's settlement as they are, and the
// rest as two digests (64-bit hashes of their bytes): the ten levels'
// prices and volumes, and the trade count, turnover, totals and averages.
// "Changed" is told by the digests: two copies that differ there and hash
// alike would be taken as the same, a chance of 2^-64 a comparison. A key
// takes one cache line, so that what each connection holds of a security
// is at hand in a few.
struct SnapshotKey {
  int64_t iVolume;
  int32_t nDate;
  int32_t nTime;
  int32_t nMilliSecond;
  int32_t nMatch;
  int32_t nSettlement;
  uint32_t nEpoch;  // whose holding it is (set by its holder); 0 for none
  uint64_t levels;  // digest of the levels' prices and volumes
  uint64_t trades;  // digest of the trade count, turnover, totals and averages

  static SnapshotKey Of(const QLMarketData_Packet& record);
};
static_assert(sizeof(SnapshotKey) == 48, "a key in a cache line");

// The stamp of a stored record: its date and its time of day HHMMSSmmm.
DayTimeInInt StampOf(const QLMarketData_Packet& record);
DayTimeInInt StampOf(const SnapshotKey& key);

// True when the incoming copy a is strictly newer than the held b.
bool CompareDataIndexGT(const SnapshotKey& a, const SnapshotKey& b);
bool CompareDataMarketGT(const SnapshotKey& a, const SnapshotKey& b);
bool CompareDataFutureGT(const SnapshotKey& a, const SnapshotKey& b);
// The comparison of a's class kind; false for another kind.
bool IsNewer(DataClassKind kind, const SnapshotKey& a, const SnapshotKey& b);

#endif  // CLIENT_DUPLICATESUPPRESSION_H_
