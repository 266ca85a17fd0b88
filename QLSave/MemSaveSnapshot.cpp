// The snapshot record: a security's time step, its base block (match, day
// statistics, extra data, milliseconds and flags) and its book or index
// block, as deltas against the record the receiver holds.
#include <cstdlib>
#include <cstring>

#include "QLSave/AskBidBlocks.h"
#include "QLSave/FlagsGroup.h"
#include "QLSave/MemSave.h"
#include "QLSave/PriceDivisor.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/RecordCursor.h"
#include "QLSave/SnapshotRecord.h"
#include "QLSave/SnapshotUndo.h"

namespace QLRecord {
namespace {

// A body is complete only once this many bytes are available, even when it
// is shorter (type and time byte alone).
constexpr int kMinSnapshotAvail = 4;

// Type byte.
constexpr unsigned kFullImage = 0x01;
constexpr unsigned kAskBidBlock = 0x04;
constexpr unsigned kBaseBlock = 0x08;
// Divisor code (type bits 5-6) to divisor.
constexpr int kDivisors[4] = {10000, 100, 10, 1};

// Time byte: bits 6-7 the form, bit 5 the sign of a delta.
constexpr unsigned kTimeNegative = 0x20;
constexpr int kTimeAbsolute = 3;
constexpr int64_t kMaxTimeDelta[3] = {0x0F, 0xFFF, 0xFFFFF};

// Base block: length byte, flags byte F, then the masks F announces.
constexpr int kBaseHead = 2;
// The smallest second block: an index block's length and group bytes.
constexpr int kMinAskBidBlock = 2;
constexpr unsigned kMatchFlag7 = 0x80;
constexpr unsigned kMatchFlag6 = 0x40;
constexpr unsigned kTradeMask = 0x08;
constexpr unsigned kPriceMask = 0x04;
constexpr unsigned kExtraMask = 0x02;
constexpr unsigned kReservedMask = 0x01;
// Extra-mask bits that carry no Exdata word.
constexpr unsigned kMilliseconds = 0x08;
constexpr unsigned kFlags = 0x04;
// Milliseconds byte: tens of milliseconds, or a second byte follows.
constexpr unsigned kTensOfMs = 0x80;
constexpr unsigned kMsLong = 0x40;

enum Group { kTrade, kPrice, kExtra, kGroups };

// The fields of the three masks, by bit from 0x80 down. A price field
// counts divisor units; the others are plain values.
enum Kind { kNone, kPriceField, kInt32Field, kInt64Field, kDropped };
struct BaseField {
  Kind kind;
  size_t offset;
};
#define QL_FIELD(kind, name) \
  { kind, offsetof(QLMarketData_Packet, name) }
constexpr BaseField kTradeFields[8] = {
    QL_FIELD(kPriceField, nMatch),      QL_FIELD(kInt32Field, nAuctionPrice),
    QL_FIELD(kInt32Field, nAuctionQty), QL_FIELD(kInt64Field, iVolume),
    QL_FIELD(kInt64Field, iTurnover),   QL_FIELD(kInt32Field, nMatchItems),
    {kNone, 0},                         {kNone, 0}};
constexpr BaseField kPriceFields[8] = {
    QL_FIELD(kPriceField, nPreClose),  QL_FIELD(kPriceField, nOpen),
    QL_FIELD(kPriceField, nHigh),      QL_FIELD(kPriceField, nLow),
    QL_FIELD(kPriceField, nHighLimit), QL_FIELD(kPriceField, nLowLimit),
    QL_FIELD(kInt64Field, iPreVolume), {kDropped, 0}};
// The four 32-bit words of Exdata; milliseconds and flags are read apart.
constexpr size_t kExdata = offsetof(QLMarketData_Packet, Exdata);
constexpr BaseField kExtraFields[8] = {
    {kInt32Field, kExdata},      {kInt32Field, kExdata + 4}, {kInt32Field, kExdata + 8},
    {kInt32Field, kExdata + 12}, {kNone, 0},                 {kNone, 0},
    {kNone, 0},                  {kNone, 0}};
#undef QL_FIELD
constexpr const BaseField* kFields[kGroups] = {kTradeFields, kPriceFields, kExtraFields};

// A group's mask bits whose fields are of the kind given.
constexpr unsigned BitsOf(const BaseField* fields, Kind kind) {
  unsigned bits = 0;
  for (int k = 0; k < 8; ++k) {
    if (fields[k].kind == kind) bits |= 0x80u >> k;
  }
  return bits;
}
// By group: the bits that carry a value (a price code for a price field,
// else a volume code), the price fields, the 64-bit fields and the values
// read and dropped.
constexpr unsigned kValueBits[kGroups] = {0xFF & ~BitsOf(kTradeFields, kNone),
                                          0xFF & ~BitsOf(kPriceFields, kNone),
                                          0xFF & ~BitsOf(kExtraFields, kNone)};
constexpr unsigned kPriceBits[kGroups] = {BitsOf(kTradeFields, kPriceField),
                                          BitsOf(kPriceFields, kPriceField),
                                          BitsOf(kExtraFields, kPriceField)};
constexpr unsigned kWideBits[kGroups] = {BitsOf(kTradeFields, kInt64Field),
                                         BitsOf(kPriceFields, kInt64Field),
                                         BitsOf(kExtraFields, kInt64Field)};
constexpr unsigned kDroppedBits[kGroups] = {BitsOf(kTradeFields, kDropped),
                                            BitsOf(kPriceFields, kDropped),
                                            BitsOf(kExtraFields, kDropped)};

inline unsigned BitOf(int k) { return 0x80u >> k; }
// The field of the highest bit of a non-empty mask. Values follow in bit
// order from 0x80 down; the loops visit only the bits set.
inline int FirstField(unsigned mask) { return __builtin_clz(mask) - 24; }

template <typename T>
T Get(const QLMarketData_Packet& p, size_t offset) {
  T v;
  std::memcpy(&v, reinterpret_cast<const char*>(&p) + offset, sizeof v);
  return v;
}
template <typename T>
void Put(QLMarketData_Packet& p, size_t offset, T v) {
  std::memcpy(reinterpret_cast<char*>(&p) + offset, &v, sizeof v);
}

// Adds the values of group g's mask bits to their fields of p. A group at a
// time, so that which bits are prices, wide or dropped is known when it is
// compiled.
template <int g>
void ApplyGroup(Reader& r, unsigned mask, int mindec, QLMarketData_Packet& p) {
  for (unsigned bits = mask & kValueBits[g]; bits != 0;) {
    const int k = FirstField(bits);
    const unsigned bit = BitOf(k);
    bits ^= bit;
    const size_t offset = kFields[g][k].offset;
    if (kPriceBits[g] & bit) {
      int v;
      r.Price(v);
      Put(p, offset, Add32(Get<int32_t>(p, offset), Mul32(v, mindec)));
      continue;
    }
    int64_t v;
    r.Volume(v);
    if (kWideBits[g] & bit) {
      Put(p, offset, Add64(Get<int64_t>(p, offset), v));
    } else if (!(kDroppedBits[g] & bit)) {
      Put(p, offset, Add32(Get<int32_t>(p, offset), v));
    }
  }
}

bool ReadMilliseconds(Reader& r, int32_t& ms) {
  unsigned b, next;
  if (!r.Byte(b)) return false;
  if (b & kTensOfMs) {
    ms = int32_t(b & 0x7F) * 10;
  } else if (b & kMsLong) {
    if (!r.Byte(next)) return false;
    ms = int32_t((b & 0x3F) | next << 6);
  } else {
    ms = int32_t(b & 0x3F);
  }
  return true;
}

// Decodes the base block at `block`, bounded by its length byte, into p as
// its values are read. Returns the length, or the refusal when the block is
// shorter than its head or a value lies beyond it; p is then partly
// changed, and the caller drops it or restores it. *flagsGroup, when given,
// is set when the block carries a flags group.
DecodeResult DecodeBaseBlock(const char* block, int mindec, QLMarketData_Packet& p,
                             bool* flagsGroup = nullptr) {
  const int length = static_cast<BYTE>(block[0]);
  if (length < kBaseHead) return Refusal::kBlockBelowHead;
  const unsigned flags = static_cast<BYTE>(block[1]);
  Reader r(block, kBaseHead, length);
  const unsigned present[kGroups] = {kTradeMask, kPriceMask, kExtraMask};
  unsigned mask[kGroups];
  for (int g = 0; g < kGroups; ++g) {
    mask[g] = 0;
    if ((flags & present[g]) && !r.Byte(mask[g])) return Refusal::kPastEnd;
  }
  unsigned reserved;
  if ((flags & kReservedMask) && !r.Byte(reserved)) return Refusal::kPastEnd;

  unsigned matchFlag = static_cast<BYTE>(p.chMatchFlag) & 0x3F;
  if (flags & kMatchFlag7) {
    matchFlag |= kMatchFlag7;
  } else if (flags & kMatchFlag6) {
    matchFlag |= kMatchFlag6;
  }
  p.chMatchFlag = static_cast<char>(matchFlag);
  ApplyGroup<kTrade>(r, mask[kTrade], mindec, p);
  ApplyGroup<kPrice>(r, mask[kPrice], mindec, p);
  ApplyGroup<kExtra>(r, mask[kExtra], mindec, p);
  if (mask[kExtra] & kMilliseconds) {
    int32_t ms;
    if (!ReadMilliseconds(r, ms)) return Refusal::kPastEnd;
    p.nMilliSecond = ms;
  }
  if (mask[kExtra] & kFlags) {
    FlagsGroup group;
    if (!ReadFlagsGroup(r, group)) return Refusal::kPastEnd;
    ApplyFlagsGroup(group, p);
    if (flagsGroup) *flagsGroup = true;
  }
  return r.ok() ? Took(length) : DecodeResult(Refusal::kPastEnd);
}

// A book decoded from zeros: every entry may change (and is kept first).
void ClearBook(QLMarketData_Packet& p, TouchedBook* touched, SnapshotUndo* undo) {
  if (undo) undo->SaveBook(p);
  std::memset(&p.ABData, 0, sizeof p.ABData);
  if (touched) *touched = kWholeBook;
}

// The fields a full image starts from zero, its book aside.
void ClearImage(QLMarketData_Packet& p) {
  p.nTime = 0;
  p.nPreClose = p.nHighLimit = p.nLowLimit = 0;
  p.nOpen = p.nHigh = p.nLow = p.nMatch = p.nMatchItems = 0;
  p.iVolume = p.iTurnover = 0;
  std::memset(&p.Exdata, 0, sizeof p.Exdata);
}

// Finds the block at pos, a length byte first, and moves pos past it.
// Returns the block's length, 0 when it is not complete yet, or
// kBlockBelowHead when its length byte is below minLen.
DecodeResult LocateBlock(const char* body, int nLen, int& pos, int minLen) {
  if (pos >= nLen) return kIncomplete;
  const int len = static_cast<BYTE>(body[pos]);
  if (len > nLen - pos) return kIncomplete;
  if (len < minLen) return Refusal::kBlockBelowHead;
  pos += len;
  return Took(len);
}

int32_t DivisorCode(int mindec) {
  switch (mindec) {
    case 100:
      return 1;
    case 10:
      return 2;
    case 1:
      return 3;
    default:
      return 0;
  }
}

bool MillisecondsFit(int32_t ms) { return ms >= 0 && ms <= 0x3FFF; }

bool FieldChanged(const BaseField& f, const QLMarketData_Packet& now,
                  const QLMarketData_Packet& old) {
  switch (f.kind) {
    case kPriceField:
    case kInt32Field:
      return Get<int32_t>(now, f.offset) != Get<int32_t>(old, f.offset);
    case kInt64Field:
      return Get<int64_t>(now, f.offset) != Get<int64_t>(old, f.offset);
    default:
      return false;
  }
}

void WriteField(Writer& w, const BaseField& f, const QLMarketData_Packet& now,
                const QLMarketData_Packet& old, int mindec) {
  switch (f.kind) {
    case kPriceField: {
      const int64_t diff = int64_t(Get<int32_t>(now, f.offset)) - Get<int32_t>(old, f.offset);
      if (diff % mindec != 0) w.Fail();  // the divisor cannot carry it
      w.Price(diff / mindec);
      break;
    }
    case kInt32Field:
      w.Volume(Diff32(Get<int32_t>(now, f.offset), Get<int32_t>(old, f.offset)));
      break;
    case kInt64Field:
      w.Volume(Sub64(Get<int64_t>(now, f.offset), Get<int64_t>(old, f.offset)));
      break;
    default:
      break;
  }
}

// A snapshot body located: its type, its time step and where its blocks
// start (0 for none).
struct SnapshotLayout {
  unsigned type = 0;
  int form = 0;
  int64_t delta = 0;
  int time = 0, dateChange = 0;
  int basePos = 0, abPos = 0;
  int length = 0;
};

// Applies the located body to p in place: on a refusal p is partly changed.
// The base block goes first: the book block codes its prices against the
// match and the previous close that it sets. With `undo` (whose book marks
// are then `touched`), the old value of every field written is kept there,
// and the book's order counts are written only when `orderCounts` says.
DecodeResult ApplySnapshot(const char* pSend, const SnapshotLayout& at, int nMMPItems,
                           int nMMPFlags, QLMarketData_Packet& p, TouchedBook* touched,
                           SnapshotUndo* undo = nullptr, bool orderCounts = true) {
  const int mindec = kDivisors[(at.type >> 5) & 3];
  const bool full = at.type & kFullImage;
  if (undo) {
    undo->Begin(p);  // its book marks are `touched`, cleared
  } else if (touched) {
    *touched = TouchedBook{};
  }
  if (full) {
    ClearBook(p, touched, undo);
    ClearImage(p);
  }
  if (at.form == kTimeAbsolute) {
    p.nTime = at.time;
    p.nDate = Add32(p.nDate, at.dateChange);
  } else {
    const int32_t t = Add32(p.nTime, at.delta);
    p.nTime = t < 0 ? 0 : t;
  }
  if (at.basePos) {
    const DecodeResult base =
        DecodeBaseBlock(pSend + at.basePos, mindec, p, undo ? &undo->flags : nullptr);
    if (base.refused()) return base;
  }
  if (at.abPos) {
    const bool first = !(p.nTranslateFlag & kBookReady);
    if (first) ClearBook(p, touched, undo);
    // An index block writes where its groups say: the whole area is kept.
    if (undo && TypeClass::IsIndex(p.nType)) undo->SaveBook(p);
    BookLog log = {undo ? undo->BookEntries() : nullptr, {}, orderCounts};
    const DecodeResult book = DecodeAskBidBlock(pSend + at.abPos, p.nType, p.nMatch, p.nPreClose,
                                                first, mindec, nMMPItems, nMMPFlags, p.ABData,
                                                touched, undo ? &log : nullptr);
    if (undo) undo->refused = log.refused;
    if (book.refused()) return book;
    p.nTranslateFlag |= kBookReady;
  }
  return Took(at.length);
}

// Finds the parts of a snapshot body of nLen bytes: its length, 0 while it
// is incomplete, or the refusal of a block below its head.
DecodeResult LocateSnapshot(const char* pSend, int nLen, SnapshotLayout& at) {
  if (!pSend || nLen < kMinSnapshotAvail) return kIncomplete;
  at.type = static_cast<BYTE>(pSend[0]);
  const unsigned timeByte = static_cast<BYTE>(pSend[1]);

  // Time step: a delta of 4, 12 or 20 bits, or an absolute time and a date
  // change as two data values.
  Reader r(pSend, 2, nLen);
  at.form = timeByte >> 6;
  at.delta = timeByte & 0x0F;
  unsigned b2 = 0, b3 = 0;
  switch (at.form) {
    case 1:
      r.Byte(b2);
      at.delta |= b2 << 4;
      break;
    case 2:
      r.Byte(b2);
      r.Byte(b3);
      at.delta |= b2 << 4 | b3 << 12;
      break;
    case kTimeAbsolute:
      r.Price(at.time);
      r.Price(at.dateChange);
      break;
  }
  if (!r.ok()) return kIncomplete;
  if (at.form != kTimeAbsolute && (timeByte & kTimeNegative)) at.delta = -at.delta;

  // Where each block starts, or 0 for none.
  int pos = r.pos();
  if (at.type & kBaseBlock) {
    at.basePos = pos;
    const DecodeResult block = LocateBlock(pSend, nLen, pos, kBaseHead);
    if (!block.done()) return block;
  }
  if (at.type & kAskBidBlock) {
    at.abPos = pos;
    const DecodeResult block = LocateBlock(pSend, nLen, pos, kMinAskBidBlock);
    if (!block.done()) return block;
  }
  at.length = pos;
  return Took(pos);
}

}  // namespace

DecodeResult DecodeSnapshotRecord(QLMarketData_Packet* priceBufferSave, const char* pSend,
                                  int nLen, int nMMPItems, int nMMPFlags, int nUnsaveFlags,
                                  OnRefusal onRefusal, TouchedBook* touched) {
  SnapshotLayout at;
  const DecodeResult located = LocateSnapshot(pSend, nLen, at);
  if (!located.done() || nUnsaveFlags) return located;
  if (!priceBufferSave) return Refusal::kNoRecord;
  if (onRefusal == OnRefusal::kDropped) {
    return ApplySnapshot(pSend, at, nMMPItems, nMMPFlags, *priceBufferSave, touched);
  }
  // Decoded into a copy, which replaces the record only when whole.
  QLMarketData_Packet copy = *priceBufferSave;
  const DecodeResult v = ApplySnapshot(pSend, at, nMMPItems, nMMPFlags, copy, touched);
  if (v.done()) *priceBufferSave = copy;
  return v;
}

DecodeResult DecodeSnapshotInPlace(QLMarketData_Packet& p, const char* body, int nLen,
                                   int nMMPItems, int nMMPFlags, bool orderCounts,
                                   SnapshotUndo& undo) {
  SnapshotLayout at;
  const DecodeResult located = LocateSnapshot(body, nLen, at);
  if (!located.done()) return located;
  const DecodeResult v =
      ApplySnapshot(body, at, nMMPItems, nMMPFlags, p, &undo.book, &undo, orderCounts);
  if (v.refused()) undo.Restore(p);
  return v;
}

}  // namespace QLRecord

using namespace QLRecord;

int CMemSave::DecompressLevel2SvrDynHQ(QLMarketData_Packet* priceBufferSave, char* pSend, int nLen,
                                       int nMMPItems, int nMMPFlags, int nUnsaveFlags) {
  return DecodeSnapshotRecord(priceBufferSave, pSend, nLen, nMMPItems, nMMPFlags, nUnsaveFlags,
                              OnRefusal::kUnchanged)
      .Or(-1);
}

int CMemSave::DecompressDynData_Base(QLMarketData_Packet* priceBuffer, int mindec, char* pSend) {
  if (!priceBuffer || !pSend) return -1;
  // Decoded into a copy, which replaces the record only when whole.
  QLMarketData_Packet copy = *priceBuffer;
  const DecodeResult read = DecodeBaseBlock(pSend, mindec, copy);
  if (read.refused()) return -1;
  *priceBuffer = copy;
  return read.length();
}

int CMemSave::DecompressDynData_AB(QLMarketData_Packet* priceBuffer, int mindec, char* pSend,
                                   int nMMPItems, int nMMPFlags) {
  return CQLSaveData::DecompressNsdDynTickData_ABData(priceBuffer, mindec, nMMPItems, nMMPFlags,
                                                      pSend);
}

int CMemSave::CompressLevel2SvrDynHQ(int record, QLMarketData_Packet* priceBuffer,
                                     QLMarketData_Packet* pSave, char* pSend) const {
  if (!priceBuffer || !pSend) return -1;
  const QLMarketData_Packet& now = *priceBuffer;
  QLMarketData_Packet blank;
  if (!pSave) std::memset(&blank, 0, sizeof blank);
  QLMarketData_Packet& old = pSave ? *pSave : blank;

  Writer w(pSend, 0);
  w.UInt16(unsigned(record));
  w.Byte(0);  // type, below
  w.Byte(0);  // time byte, below
  unsigned timeByte;
  const int64_t delta = int64_t(now.nTime) - old.nTime;
  const int64_t magnitude = std::llabs(delta);
  if ((now.nDate != 0 && now.nDate != old.nDate) || magnitude > kMaxTimeDelta[2]) {
    timeByte = kTimeAbsolute << 6;
    w.Price(now.nTime);
    w.Price(int64_t(now.nDate) - old.nDate);
  } else {
    int form = 0;
    while (magnitude > kMaxTimeDelta[form]) ++form;
    timeByte = unsigned(form) << 6 | (delta < 0 ? kTimeNegative : 0) | (magnitude & 0x0F);
    for (int i = 0; i < form; ++i) w.Byte(unsigned(magnitude >> (4 + 8 * i)) & 0xFF);
  }

  int chflag = 0;
  char bsflag = 0;
  const int mindec = GetDynPriceDec(&old, priceBuffer, m_nAskBidDeeps & 0x0F, m_nAskBidFlags & 0x80,
                                    chflag, bsflag);
  unsigned type = (pSave ? 0 : kFullImage) | DivisorCode(mindec) << 5;
  // The base block updates the receiver's extra data and flag fields.
  const QL_Exdata sentExdata = old.Exdata;
  QLMarketData_Packet sentFlags;
  CopyFlagFields(old, sentFlags);
  int pos = w.pos();
  const int baseLen = CompressDynData_Base(priceBuffer, mindec, &old, pSend + pos);
  if (baseLen > 0) {
    type |= kBaseBlock;
    pos += baseLen;
  }
  const int abLen = CompressDynData_AB(priceBuffer, mindec, &old, pSend + pos);
  if (abLen > 0) {
    type |= kAskBidBlock;
    pos += abLen;
  }
  if (!w.ok() || baseLen < 0 || abLen < 0) {
    old.Exdata = sentExdata;  // nothing was sent
    CopyFlagFields(sentFlags, old);
    return -1;
  }
  pSend[2] = static_cast<char>(type);
  pSend[3] = static_cast<char>(timeByte);
  return pos;
}

int CMemSave::CompressDynData_Base(QLMarketData_Packet* priceBuffer, int mindec,
                                   QLMarketData_Packet* pSave, char* pSend) {
  if (!priceBuffer || !pSend || mindec <= 0) return -1;
  static const QLMarketData_Packet kZero = {};
  const QLMarketData_Packet& now = *priceBuffer;
  const QLMarketData_Packet& old = pSave ? *pSave : kZero;

  unsigned mask[kGroups] = {0, 0, 0};
  for (int g = 0; g < kGroups; ++g) {
    for (int k = 0; k < 8; ++k) {
      if (FieldChanged(kFields[g][k], now, old)) mask[g] |= BitOf(k);
    }
  }
  if (now.nMilliSecond != old.nMilliSecond && MillisecondsFit(now.nMilliSecond)) {
    mask[kExtra] |= kMilliseconds;
  }
  // Flag changes alone are left to the flags record.
  if ((mask[kTrade] | mask[kPrice] | mask[kExtra]) == 0) return 0;
  if (FlagFieldsDiffer(now, old)) mask[kExtra] |= kFlags;

  const unsigned matchFlag = static_cast<BYTE>(now.chMatchFlag);
  unsigned flags = (matchFlag & kMatchFlag7) ? kMatchFlag7 : (matchFlag & kMatchFlag6);
  Writer w(pSend, kBaseHead);
  const unsigned present[kGroups] = {kTradeMask, kPriceMask, kExtraMask};
  for (int g = 0; g < kGroups; ++g) {
    if (!mask[g]) continue;
    flags |= present[g];
    w.Byte(mask[g]);
  }
  for (int g = 0; g < kGroups; ++g) {
    for (int k = 0; k < 8; ++k) {
      if (mask[g] & BitOf(k)) WriteField(w, kFields[g][k], now, old, mindec);
    }
  }
  if (mask[kExtra] & kMilliseconds) w.Milliseconds(now.nMilliSecond);
  if (mask[kExtra] & kFlags) WriteFlagsGroup(w, now, old);
  if (!w.ok()) return -1;
  // The receiver's extra data and the flags sent now match: a flags record
  // after this block carries no flag change twice.
  if (pSave) pSave->Exdata = now.Exdata;
  if (pSave && (mask[kExtra] & kFlags)) CopyFlagFields(now, *pSave);
  pSend[0] = static_cast<char>(w.pos());
  pSend[1] = static_cast<char>(flags);
  return w.pos();
}

int CMemSave::CompressDynData_AB(QLMarketData_Packet* priceBuffer, int mindec,
                                 QLMarketData_Packet* pSave, char* pSend) const {
  if (!priceBuffer || !pSend) return -1;
  static const QLMarketData_Packet kZero = {};
  QLMarketData_Packet& now = *priceBuffer;
  const QLMarketData_Packet& old = pSave ? *pSave : kZero;
  const bool bookChanged = std::memcmp(&now.ABData, &old.ABData, sizeof now.ABData) != 0;
  if (TypeClass::IsIndex(now.nType)) {
    if (!bookChanged && now.iBuyVolume == old.iBuyVolume && now.iSaleVolume == old.iSaleVolume) {
      return 0;
    }
    return CQLSaveData::CompressNsdDynTickData_Index(pSave, priceBuffer, pSend);
  }
  if (!bookChanged) return 0;
  // The encoder only reads the old book.
  return CQLSaveData::CompressNsdDynTickData_ABData(
      now.nType, now.nPreClose, now.nMatch, const_cast<QL_AskBid*>(&old.ABData), &now.ABData,
      mindec, m_nAskBidDeeps, m_nAskBidFlags & 0x80, pSend);
}
