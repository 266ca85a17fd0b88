// Change bits: a run of presence bits read from the most significant bit of
// each byte on; bit i of a run is g_Bit[i % 8] of byte i / 8.
#ifndef QLSAVE_CHANGEBITS_H_
#define QLSAVE_CHANGEBITS_H_

#include "netframe/QLXAPIExport.h"

// 128, 64, 32, 16, 8, 4, 2, 1.
QLXAPI_EXPORT extern const unsigned char g_Bit[8];

namespace QLRecord {

// The mask of bit i within its byte: g_Bit[i % 8], computed.
inline unsigned ChangeBitMask(unsigned i) { return 0x80u >> (i & 7); }
inline int ChangeBitBytes(int bits) { return (bits + 7) / 8; }
inline bool TestChangeBit(const unsigned char* run, unsigned i) {
  return run[i >> 3] & ChangeBitMask(i);
}
inline void SetChangeBit(unsigned char* run, unsigned i) {
  run[i >> 3] = static_cast<unsigned char>(run[i >> 3] | ChangeBitMask(i));
}

}  // namespace QLRecord

#endif  // QLSAVE_CHANGEBITS_H_
