// One call of the record-stream decoder: the record at the front of the
// caller's buffer and where its result goes. Internal to the decoder.
#ifndef QLSAVE_UNSAVECALL_H_
#define QLSAVE_UNSAVECALL_H_

#include <cstdint>
#include <cstring>

#include "QLSave/QLXUnSave.h"
#include "common/LittleEndian.h"

struct CQLXUnSave::Call {
  char* p;     // the record, from its record number
  int nLen;    // bytes available from p
  int record;  // its record number
  int marketId;
  // Lengths only: nothing is stored (the caller's length-finding calls, and
  // the records of a slot that has no code yet).
  bool lengthsOnly;
  QLXDynData_DataFeed_Packet* feed;  // null: nothing is delivered
  int filter;                        // DFFILTER_ bits
  int nDate, nTime;                  // the replay filter
  int* pnNextDate;
  int* pnNextTime;

  unsigned Byte(int i) const { return static_cast<unsigned char>(p[i]); }
  unsigned UInt16(int i) const { return LittleEndian::Read16(p + i); }
  // The tag a delivery carries: the market id above a record number.
  int32_t Tag(int nRecord) const {
    return int32_t((uint32_t(nRecord) & 0xFFFF) | uint32_t(marketId) << 16);
  }
  // Sets what a delivery of kind nType says; nothing without a feed packet.
  void Deliver(int nType, int nRecord, const QLMarketData_Packet* pMDData) const {
    if (!feed) return;
    feed->nType = nType;
    feed->nRecord = Tag(nRecord);
    feed->pMDData = pMDData;
  }
};

#endif  // QLSAVE_UNSAVECALL_H_
