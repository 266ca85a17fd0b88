// The match block's entry points for the tick delta record (internal).
#ifndef QLSAVE_RECORDING_MATCHBLOCK_H_
#define QLSAVE_RECORDING_MATCHBLOCK_H_

#include "QLSave/DecodeResult.h"
#include "QLSave/QLXDataDefine.h"

namespace QLRecord {

// Applies the match block at `block` (its length byte's bytes are readable)
// to `tick`. Returns the block's length, or the refusal of a block shorter
// than its head or whose fields do not fit in it (`tick` unchanged).
DecodeResult DecodeMatchBlock(const char* block, QL_Tick_Packet& tick, int nType, int mindec);
// Writes the match block from o to n with divisor mindec. Returns its length,
// or -1 when a change is not a multiple of mindec, a value does not fit its
// byte count or the block would exceed 31 bytes (nothing written).
int EncodeMatchBlock(const QLMarketData_Packet& o, const QLMarketData_Packet& n, int mindec,
                     char* out);
// The largest divisor, at most mindec, that divides every price change the
// match block from o to n carries.
int MatchBlockDivisor(const QLMarketData_Packet& o, const QLMarketData_Packet& n, int mindec);

}  // namespace QLRecord

#endif  // QLSAVE_RECORDING_MATCHBLOCK_H_
