// When several servers send the same market, each connection decodes it into
// its own store; a snapshot decoded on one connection is delivered only when
// it is newer than every other connection's copy of the security. These
// decide which copy is newer, by security class, and carry the date and time
// stamped on a delivered record.
//
// Times are compared to the millisecond: the stored time of day (whole),
// then its milliseconds, so two book changes in the same second are told
// apart.
#ifndef CLIENT_DUPLICATESUPPRESSION_H_
#define CLIENT_DUPLICATESUPPRESSION_H_

#include <cstdint>

#include "QLSave/QLXDataDefine.h"

// Where another connection's store keeps a security, for the duplicate
// check: its record number there (-1 until found), for the store it was
// found in (the store's code table by serial, the store by number). A code
// keeps its record number while its store lives, so the code is searched
// for once a store.
struct StoredElsewhere {
  uint64_t nTable = 0;
  uint64_t nStore = 0;
  int nRecord = -1;
};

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

// The stamp of a stored record: its date and its time of day HHMMSSmmm.
DayTimeInInt StampOf(const QLMarketData_Packet& record);

// True when the incoming record a is strictly newer than the stored b.
bool CompareDataIndexGT(const QLMarketData_Packet& a, const QLMarketData_Packet& b);
bool CompareDataMarketGT(const QLMarketData_Packet& a, const QLMarketData_Packet& b);
bool CompareDataFutureGT(const QLMarketData_Packet& a, const QLMarketData_Packet& b);

#endif  // CLIENT_DUPLICATESUPPRESSION_H_
