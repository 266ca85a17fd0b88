// The head of a tick block: a recorder's series of a security's ticks (the
// block codecs are CQLSaveData::CompressTickData and DecompressTickData).
#ifndef QLSAVE_RECORDING_TICKBLOCK_H_
#define QLSAVE_RECORDING_TICKBLOCK_H_

#include <cstdint>

#include "netframe/QLXAPIExport.h"

// Writes the head of a version-2 tick block: its length H, the depth byte
// (nMMPFlags), the type, the previous close and volume, and by type class
// the previous settlement and position (0x70, 0x90; with the previous delta
// in market 10) or a bond's value (0x30, as nPreSettlement). Returns H: 12,
// 16, 20 or 24. The limits, periods and time difference are not written.
QLXAPI_EXPORT int compressQLTickHeadData(char* pbuffer, int nMarket, int nMMPFlags, int nType,
                                         int nPreClose, int64_t iPreVolume, int nHighLimit,
                                         int nLowLimit, int nPreSettlement, int nPrePosition,
                                         int nPreDelta, int nExchItems, int nTimeDif,
                                         short* nBeginTime, short* nEndTime);

#endif  // QLSAVE_RECORDING_TICKBLOCK_H_
