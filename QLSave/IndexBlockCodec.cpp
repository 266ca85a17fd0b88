// Index block: the statistics part of an index's snapshot delta, in groups
// of changes that its second byte announces.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "QLSave/AskBidBlocks.h"
#include "QLSave/ChangeBits.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/RecordCursor.h"

namespace QLRecord {
namespace {

typedef QL_AskBid::QL_AB_Index IndexValues;

// The length byte counts these two bytes, so a block of length 2 carries no values.
constexpr int kIndexHead = 2;  // length byte, group flags
// Of these, the encoder sets only A and B, so it never writes the code and markup lists.
constexpr unsigned kGroupA = 0x80;
constexpr unsigned kGroupB = 0x40;
constexpr unsigned kFirstCodes = 0x08;
constexpr unsigned kFirstMarkups = 0x04;
constexpr unsigned kLastCodes = 0x02;
constexpr unsigned kLastMarkups = 0x01;

// Group A: sixteen change bits; bits 12 to 15 carry values that are dropped.
constexpr int kGroupABits = 16;
// The offsets are in bit order; the decoder still reads volume codes for bits 12 to 15 so that the
// reader moves past them.
const size_t kGroupAFields[] = {
    offsetof(IndexValues, nZgb),       offsetof(IndexValues, nKlt),
    offsetof(IndexValues, nLtg),       offsetof(IndexValues, nFxl),
    offsetof(IndexValues, bbzsy),      offsetof(IndexValues, bbzzc),
    offsetof(IndexValues, bbjzc),      offsetof(IndexValues, bbxjll),
    offsetof(IndexValues, bbgdsl),     offsetof(IndexValues, lastmgsy),
    offsetof(IndexValues, lastseason), offsetof(IndexValues, laststocks)};
constexpr int kGroupAFieldCount = sizeof kGroupAFields / sizeof kGroupAFields[0];
// Group B: these twelve fields, then the inside and outside volumes.
constexpr int kGroupBBits = 14;
// nZDP is taken as three 32-bit words at 0, 4 and 8 bytes from its start, for bits 1 to 3.
const size_t kGroupBFields[] = {
    offsetof(IndexValues, nStocks),   offsetof(IndexValues, nZDP),
    offsetof(IndexValues, nZDP) + 4,  offsetof(IndexValues, nZDP) + 8,
    offsetof(IndexValues, nFxsz),     offsetof(IndexValues, nLtsz),
    offsetof(IndexValues, nKltsz),    offsetof(IndexValues, nZsz),
    offsetof(IndexValues, nAvPrice),  offsetof(IndexValues, nIndex),
    offsetof(IndexValues, nAskMoney), offsetof(IndexValues, nBidMoney)};
constexpr int kGroupBFieldCount = sizeof kGroupBFields / sizeof kGroupBFields[0];
// Bits 12 and 13, the inside and outside volumes, sit in slots 12 and 13 of the decoder's values
// and of the encoder's b.
static_assert(kGroupBFieldCount + 2 == kGroupBBits, "group B layout");
// The code and markup lists hold five entries.
constexpr int kListEntries = 5;

// The index fields are 32-bit words, signed or not; both add alike.
int32_t Field(const IndexValues& ix, size_t offset) {
  int32_t v;
  // Using memcpy instead of a cast pointer lets one helper read a word of either signedness at any
  // offset.
  std::memcpy(&v, reinterpret_cast<const char*>(&ix) + offset, sizeof v);
  return v;
}
void AddToField(IndexValues& ix, size_t offset, int64_t delta) {
  const int32_t v = Add32(Field(ix, offset), delta);
  std::memcpy(reinterpret_cast<char*>(&ix) + offset, &v, sizeof v);
}

// The inside volume's share in ten-thousandths, 0 without volume.
int32_t InsideShare(int64_t inside, int64_t outside) {
  const int64_t sum = Add64(inside, outside);
  // A zero or negative sum gives 0. Example: inside 300 and outside 100 give 300 * 10000 / 400 =
  // 7500; a negative outside can push the share past 32 bits, where it is clamped.
  if (sum <= 0) return 0;
  const double share = double(inside) * 10000.0 / double(sum);
  if (share >= 2147483647.0) return INT32_MAX;
  if (share <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(share);
}

// Reads a group's change bits and one volume code per set bit.
bool ReadGroup(Reader& r, int bitBytes, int bits, int64_t* values, bool* present) {
  // The change bits come first (2 bytes for groups A and B, 1 for the lists), then one volume code
  // per set bit in bit order.
  const BYTE* run = r.Span(bitBytes);
  if (!run) return false;
  for (int i = 0; i < bits; ++i) {
    present[i] = TestChangeBit(run, i);
    // Cleared for every bit, so callers add all slots and a field without its bit gains 0.
    values[i] = 0;
    if (present[i] && !r.Volume(values[i])) return false;
  }
  return true;
}

// Five codes under one bit byte; only the entries whose bit is set are read into.
bool ReadCodes(Reader& r, char (*codes)[8]) {
  const BYTE* run = r.Span(1);
  if (!run) return false;
  for (int i = 0; i < kListEntries; ++i) {
    if (TestChangeBit(run, i) && !r.StockCode(codes[i])) return false;
  }
  return true;
}

bool ReadMarkups(Reader& r, int32_t* markups) {
  int64_t values[kListEntries];
  bool present[kListEntries];
  if (!ReadGroup(r, 1, kListEntries, values, present)) return false;
  for (int i = 0; i < kListEntries; ++i) markups[i] = Add32(markups[i], values[i]);
  return true;
}

// Writes a group of changes when one of them is not 0.
bool WriteGroup(Writer& w, const int64_t* changes, int count) {
  bool any = false;
  for (int i = 0; i < count; ++i) any = any || changes[i] != 0;
  if (!any) return false;
  // The pointer is taken before the two bit bytes are written as zeros; bits are set there as each
  // nonzero change's code follows.
  BYTE* run = reinterpret_cast<BYTE*>(w.at(w.pos()));
  w.Byte(0);
  w.Byte(0);
  for (int i = 0; i < count; ++i) {
    if (changes[i] == 0) continue;
    SetChangeBit(run, i);
    w.Volume(changes[i]);
  }
  return true;
}

}  // namespace

DecodeResult DecodeIndexBlock(const char* block, IndexValues& cur, int64_t& inside,
                              int64_t& outside, int32_t* firstMarkup, int32_t* lastMarkup) {
  const int len = static_cast<BYTE>(block[0]);
  if (len < kIndexHead) return Refusal::kBlockBelowHead;
  const unsigned groups = static_cast<BYTE>(block[1]);
  // The reader is bounded by the block's own length: a value reaching past it gives kPastEnd.
  Reader r(block, kIndexHead, len);
  int64_t values[kGroupABits];
  bool present[kGroupABits];
  // Groups are read in flag order A, B, then the lists from the highest bit down; the encoder
  // writes A before B to match.
  if (groups & kGroupA) {
    if (!ReadGroup(r, 2, kGroupABits, values, present)) return Refusal::kPastEnd;
    for (int i = 0; i < kGroupAFieldCount; ++i) AddToField(cur, kGroupAFields[i], values[i]);
  }
  if (groups & kGroupB) {
    if (!ReadGroup(r, 2, kGroupBBits, values, present)) return Refusal::kPastEnd;
    for (int i = 0; i < kGroupBFieldCount; ++i) AddToField(cur, kGroupBFields[i], values[i]);
    // inside and outside are running totals that the caller keeps across blocks; mmb is recomputed
    // from them only when group B arrives.
    inside = Add64(inside, values[kGroupBFieldCount]);
    outside = Add64(outside, values[kGroupBFieldCount + 1]);
    cur.mmb = InsideShare(inside, outside);
  }
  if (((groups & kFirstCodes) && !ReadCodes(r, cur.chFirstCode)) ||
      ((groups & kFirstMarkups) && !ReadMarkups(r, firstMarkup)) ||
      ((groups & kLastCodes) && !ReadCodes(r, cur.chLastCode)) ||
      ((groups & kLastMarkups) && !ReadMarkups(r, lastMarkup))) {
    return Refusal::kPastEnd;
  }
  return Took(r.pos());
}

}  // namespace QLRecord

using namespace QLRecord;

int CQLSaveData::DecompressNsdDynTickData_Index(char* pBuffer, int nIndex, QL_Tick_Packet* pTick,
                                                int /*mindec*/, int* pnFirstMarkup,
                                                int* pnLastMarkup) {
  if (!pBuffer || !pTick || nIndex < 0) return -1;
  QL_Tick_Packet& cur = pTick[nIndex];
  IndexValues& ix = cur.ABData.Indexs;
  // The first tick of a series starts mmb and nIndex from zero; every tick adds the block's
  // changes to what it already holds.
  if (nIndex == 0) {
    ix.mmb = 0;
    ix.nIndex = 0;
  }
  return DecodeIndexBlock(pBuffer, ix, cur.iInside, cur.iOutside,
                          pnFirstMarkup ? pnFirstMarkup : ix.nFirstMarkup,
                          pnLastMarkup ? pnLastMarkup : ix.nLastMarkup)
      .Or(-1);
}

int CQLSaveData::CompressNsdDynTickData_Index(QLMarketData_Packet* pOldData,
                                              QLMarketData_Packet* pdata, char* pbuffer) {
  if (!pdata || !pbuffer) return -1;
  static const QLMarketData_Packet kZero = {};
  // Without an old packet every field is coded against zero, as a full image.
  const QLMarketData_Packet& o = pOldData ? *pOldData : kZero;
  const IndexValues& oi = o.ABData.Indexs;
  const IndexValues& ni = pdata->ABData.Indexs;

  int64_t a[kGroupAFieldCount];
  for (int i = 0; i < kGroupAFieldCount; ++i) {
    a[i] = Diff32(Field(ni, kGroupAFields[i]), Field(oi, kGroupAFields[i]));
  }
  int64_t b[kGroupBBits];
  for (int i = 0; i < kGroupBFieldCount; ++i) {
    b[i] = Diff32(Field(ni, kGroupBFields[i]), Field(oi, kGroupBFields[i]));
  }
  // The packet keeps its inside and outside volumes as buy and sale volumes.
  b[kGroupBFieldCount] = Sub64(pdata->iBuyVolume, o.iBuyVolume);
  b[kGroupBFieldCount + 1] = Sub64(pdata->iSaleVolume, o.iSaleVolume);

  // Both head bytes are filled only once the groups are known; when nothing changed, 0 is returned
  // with them unwritten.
  Writer w(pbuffer, kIndexHead);
  unsigned groups = 0;
  if (WriteGroup(w, a, kGroupAFieldCount)) groups |= kGroupA;
  if (WriteGroup(w, b, kGroupBBits)) groups |= kGroupB;
  if (groups == 0) return 0;
  pbuffer[0] = static_cast<char>(w.pos());
  pbuffer[1] = static_cast<char>(groups);
  return w.pos();
}
