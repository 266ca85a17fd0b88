// The snapshot record decoder as it stood before the book block decoder
// learnt to mark the entries it changes and the base block came to be
// applied as it is read: a frozen copy, kept for the tests only, that the
// differential test and the decoders' fuzz target compare the library's
// snapshot path with. The value codes, the flags group, the index block and
// the book's side helpers are the library's (unchanged by that work).
#include "tests/QLSave/SnapshotReference.h"

#include <cstdlib>
#include <cstring>

#include "QLSave/AskBidBlocks.h"
#include "QLSave/BookSides.h"
#include "QLSave/ChangeBits.h"
#include "QLSave/FlagsGroup.h"
#include "QLSave/RecordCursor.h"
#include "QLSave/SnapshotRecord.h"

namespace snapshotref {

using namespace QLRecord;

namespace {

constexpr int kBookHead = 3;       // length byte, extflag, bsflag

constexpr unsigned kExtValues = 0x40;
constexpr unsigned kExtAskAverage = 0x20;
constexpr unsigned kExtBidAverage = 0x10;


class BookBlockDecoder {
 public:
  BookBlockDecoder(const char* block, QL_AskBid& cur, const QL_AskBid& prev, bool first,
                   int32_t nPrice, int mindec, int n, bool orders)
      : block_(block),
        reader_(block, kBookHead, static_cast<BYTE>(block[0])),
        cur_(cur),
        prev_(prev),
        first_(first),
        price_(nPrice),
        mindec_(mindec),
        n_(n),
        orders_(orders),
        bsflag_(static_cast<BYTE>(block[2])) {}

  // The caller has checked that the block holds its head. Values are
  // applied as they are read, so a cut block keeps those before the cut.
  int Decode(int nType, int nPreClose) {
    const unsigned extflag = static_cast<BYTE>(block_[1]);
    if (!Extensions(extflag, nType, nPreClose)) return kBookCut;
    // At most 40 change bits: the depth is clamped to ten levels.
    const int bits = SideBits(ModeOf(extflag, kBidSide), bsflag_, kBidSide, n_) +
                     SideBits(ModeOf(extflag, kAskSide), bsflag_, kAskSide, n_);
    const int bytes = ChangeBitBytes(bits);
    const BYTE* run = reader_.Span(bytes);
    if (!run) return kBookMalformed;
    for (int i = 0; i < bytes; ++i) pending_ |= uint64_t(run[i]) << (56 - 8 * i);
    for (const SideCode* s : kSides) {
      if (!Side(*s, ModeOf(extflag, *s))) return kBookCut;
    }
    return kBookWhole;
  }

 private:
  // The change bits of the next n levels (at most ten): level l is bit
  // n - 1 - l, the first level the highest.
  unsigned TakeBits(int n) {
    if (n == 0) return 0;
    const unsigned taken = unsigned(pending_ >> (64 - n));
    pending_ <<= n;
    return taken;
  }

  // The first flagged level of a non-empty set from TakeBits(n_), which it
  // then leaves out. The loops visit only the flagged levels: which levels
  // changed is as random as the market, and a branch per level would be
  // mispredicted.
  int NextLevel(unsigned& flagged) const {
    const int high = 31 - __builtin_clz(flagged);
    flagged ^= 1u << high;
    return n_ - 1 - high;
  }

  bool Extensions(unsigned extflag, int nType, int nPreClose) {
    const bool futures = TypeClass::IsDerivative(nType);
    auto& sec = cur_.Sec;
    if (extflag & kExtValues) {
      auto& f = sec.Ext.Futures;
      auto& e = sec.Ext.Sec;
      const auto& p = prev_.Sec.Ext.Sec;
      int32_t* const futuresWords[4] = {&f.nSettlement, &f.nCurDelta, &f.nPositions,
                                        &f.nUnderlingPrice};
      int32_t* const secWords[4] = {&e.nAskDelta, &e.nBidDelta, &e.nIEP, &e.nIEV};
      const int32_t prevWords[4] = {p.nAskDelta, p.nBidDelta, p.nIEP, p.nIEV};
      for (int i = 0; i < 4; ++i) {
        int64_t v;
        if (!reader_.Volume(v)) return false;
        if (futures) {
          *futuresWords[i] = Add32(*futuresWords[i], v);
        } else {
          *secWords[i] = Add32(first_ ? 0 : prevWords[i], v);
        }
      }
    }
    // Futures carry their averages in other fields: the values are skipped.
    return Average(extflag & kExtAskAverage, !futures, sec.nAskAvPrice, sec.iAskTotalVol,
                   prev_.Sec.nAskAvPrice, nPreClose) &&
           Average(extflag & kExtBidAverage, !futures, sec.nBidAvPrice, sec.iBidTotalVol,
                   prev_.Sec.nBidAvPrice, nPreClose);
  }

  // A side's average price (coded against the previous close until it has
  // one) and total volume.
  bool Average(bool present, bool apply, int32_t& average, int64_t& total, int32_t prevAverage,
               int32_t preClose) {
    if (!present) return true;
    int64_t price, volume;
    if (!reader_.Volume(price)) return false;
    if (apply) {
      average = (first_ || prevAverage == 0) ? Add32(preClose, price) : Add32(average, price);
    }
    if (!reader_.Volume(volume)) return false;
    if (apply) total = Add64(total, volume);
    return true;
  }

  bool Side(const SideCode& s, Mode mode) {
    const Levels cur = LevelsOf(cur_, s);
    const ConstLevels prev = LevelsOf(prev_, s);
    switch (mode) {
      case kRemoveTop:
      case kAddTop:
        return Shift(s, mode, cur);
      case kPerLevel:
        if ((bsflag_ & s.priceBit) && !PerLevelPrices(s, cur, prev)) return false;
        return !(bsflag_ & s.levelBit) || LevelValues(cur, prev, first_);
      case kLadder:
        if ((bsflag_ & s.priceBit) && !Ladder(s, cur)) return false;
        return !(bsflag_ & s.levelBit) || LevelValues(cur, prev, first_);
    }
    return false;
  }

  bool Shift(const SideCode& s, Mode mode, const Levels& cur) {
    const int n = n_;
    ShiftLevels(cur, mode, n);
    const unsigned sizeClass = (bsflag_ >> s.countShift) & 3;
    int v = 0;
    if (sizeClass != 0 && !reader_.SidePrice(static_cast<char>(bsflag_), s.priceSide, v)) {
      return false;
    }
    if (n > 0) {
      int32_t& price = cur.price[mode == kRemoveTop ? n - 1 : 0];
      price = sizeClass == 0 ? 0 : ShiftedPrice(s, mode, price, v, mindec_);
    }
    // The shifted levels change from where they now stand.
    return LevelValues(cur, ConstLevels{cur.price, cur.volume, cur.orders}, false);
  }

  // Each flagged level moves from its previous price (or, when it had none,
  // from the level above it); an unflagged empty level takes the price of the
  // level above it.
  bool PerLevelPrices(const SideCode& s, const Levels& cur, const ConstLevels& prev) {
    const unsigned flagged = TakeBits(n_);
    int32_t step[kBookLevels] = {};
    // A code cut short ends the side at its level: the levels above it
    // stand.
    int levels = n_;
    for (unsigned rest = flagged; rest != 0;) {
      const int l = NextLevel(rest);
      int code;
      if (!reader_.Price(code)) {
        levels = l;
        break;
      }
      step[l] = Mul32(code, mindec_);
    }
    int32_t lbase = price_;
    for (int l = 0; l < levels; ++l) {
      const int32_t old = prev.price[l];
      const int32_t moved = Add32((!first_ && old != 0) ? old : lbase, step[l]);
      const int32_t kept = (!first_ && cur.price[l] != 0) ? old : lbase;
      const bool flaggedLevel = flagged & (1u << (n_ - 1 - l));
      const int32_t p = flaggedLevel ? ((s.bid && moved < 0) ? 0 : moved) : kept;
      cur.price[l] = p;
      lbase = p;
    }
    return levels == n_;
  }

  bool Ladder(const SideCode& s, const Levels& cur) {
    int64_t base;
    if (!reader_.Tick((bsflag_ >> s.countShift) & 3, base)) return false;
    if (n_ == 0) return true;
    cur.price[0] = Add32(price_, Mul32(base, mindec_));
    for (int l = 1; l < n_; ++l) cur.price[l] = LadderNext(s, cur.price[l - 1], mindec_);
    return true;
  }

  // The volume (and order-count) changes of the flagged levels, against
  // `base` or against zeros.
  bool LevelValues(const Levels& cur, const ConstLevels& base, bool fromZero) {
    for (unsigned flagged = TakeBits(n_); flagged != 0;) {
      const int l = NextLevel(flagged);
      int64_t volume, orders;
      if (!reader_.Volume(volume)) return false;
      cur.volume[l] = Add64(fromZero ? 0 : base.volume[l], volume);
      if (!orders_) continue;
      if (!reader_.Volume(orders)) return false;
      cur.orders[l] = Add32(fromZero ? 0 : base.orders[l], orders);
    }
    return true;
  }

  const char* block_;
  Reader reader_;
  QL_AskBid& cur_;
  const QL_AskBid& prev_;
  const bool first_;
  const int32_t price_;
  const int mindec_;
  const int n_;
  const bool orders_;
  const unsigned bsflag_;
  // The change bits not yet used, the next one at bit 63 (a block has at
  // most 40).
  uint64_t pending_ = 0;
};


int DecodeBook(const char* block, QL_AskBid& cur, const QL_AskBid& prev, bool first,
                    int32_t nPrice, int nType, int nPreClose, int mindec, int nMMPItems,
                    int nMMPOrderFlag) {
  if (static_cast<BYTE>(block[0]) < kBookHead) return kBookMalformed;
  BookBlockDecoder decoder(block, cur, prev, first, nPrice, mindec, ClampDepth(nMMPItems),
                           nMMPOrderFlag != 0);
  return decoder.Decode(nType, nPreClose);
}

DecodeResult DecodeSecondBlock(const char* block, int nType, int32_t nMatch, int32_t nPreClose,
                               bool first, int mindec, int nMMPItems, int nMMPOrderFlag,
                               QL_AskBid& book) {
  const int len = static_cast<BYTE>(block[0]);
  if (TypeClass::IsIndex(nType)) {
    // The live form keeps no markups and counts the volume sums per block.
    int64_t inside = 0, outside = 0;
    int32_t markups[2][5] = {};
    const DecodeResult r =
        DecodeIndexBlock(block, book.Indexs, inside, outside, markups[0], markups[1]);
    return r.refused() ? r : Took(len);
  }
  if (len < kBookHead) return Refusal::kBlockBelowHead;
  // Change bits or values beyond the block.
  if (DecodeBook(block, book, book, first, nMatch, nType, nPreClose, mindec, nMMPItems,
                      nMMPOrderFlag) != kBookWhole) {
    return Refusal::kPastEnd;
  }
  return Took(len);
}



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
const BaseField kTradeFields[8] = {
    QL_FIELD(kPriceField, nMatch),      QL_FIELD(kInt32Field, nAuctionPrice),
    QL_FIELD(kInt32Field, nAuctionQty), QL_FIELD(kInt64Field, iVolume),
    QL_FIELD(kInt64Field, iTurnover),   QL_FIELD(kInt32Field, nMatchItems),
    {kNone, 0},                         {kNone, 0}};
const BaseField kPriceFields[8] = {
    QL_FIELD(kPriceField, nPreClose),  QL_FIELD(kPriceField, nOpen),
    QL_FIELD(kPriceField, nHigh),      QL_FIELD(kPriceField, nLow),
    QL_FIELD(kPriceField, nHighLimit), QL_FIELD(kPriceField, nLowLimit),
    QL_FIELD(kInt64Field, iPreVolume), {kDropped, 0}};
// The four 32-bit words of Exdata; milliseconds and flags are read apart.
constexpr size_t kExdata = offsetof(QLMarketData_Packet, Exdata);
const BaseField kExtraFields[8] = {
    {kInt32Field, kExdata},      {kInt32Field, kExdata + 4}, {kInt32Field, kExdata + 8},
    {kInt32Field, kExdata + 12}, {kNone, 0},                 {kNone, 0},
    {kNone, 0},                  {kNone, 0}};
#undef QL_FIELD
const BaseField* const kFields[kGroups] = {kTradeFields, kPriceFields, kExtraFields};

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

// A base block as read, before it is applied.
struct BaseBlock {
  int length;
  unsigned flags;
  unsigned mask[kGroups];
  int64_t value[kGroups][8];
  int32_t milliseconds;
  FlagsGroup flagsGroup;

  // A price field after the block: its divisor units added.
  int32_t PriceAfter(Group g, int k, int32_t before, int mindec) const {
    return (mask[g] & BitOf(k)) ? Add32(before, Mul32(value[g][k], mindec)) : before;
  }
};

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

// Reads the base block at `block`, bounded by its length byte. Returns the
// length, or the refusal when it is shorter than its head or a value lies
// beyond it.
DecodeResult ReadBaseBlock(const char* block, BaseBlock& b) {
  b.length = static_cast<BYTE>(block[0]);
  if (b.length < kBaseHead) return Refusal::kBlockBelowHead;
  b.flags = static_cast<BYTE>(block[1]);
  Reader r(block, kBaseHead, b.length);
  const unsigned present[kGroups] = {kTradeMask, kPriceMask, kExtraMask};
  for (int g = 0; g < kGroups; ++g) {
    b.mask[g] = 0;
    if ((b.flags & present[g]) && !r.Byte(b.mask[g])) return Refusal::kPastEnd;
  }
  unsigned reserved;
  if ((b.flags & kReservedMask) && !r.Byte(reserved)) return Refusal::kPastEnd;

  for (int g = 0; g < kGroups; ++g) {
    for (unsigned bits = b.mask[g]; bits != 0;) {
      const int k = FirstField(bits);
      bits ^= BitOf(k);
      b.value[g][k] = 0;
      switch (kFields[g][k].kind) {
        case kPriceField: {
          int v = 0;
          r.Price(v);
          b.value[g][k] = v;
          break;
        }
        case kInt32Field:
        case kInt64Field:
        case kDropped:
          r.Volume(b.value[g][k]);
          break;
        case kNone:
          break;
      }
    }
  }
  if ((b.mask[kExtra] & kMilliseconds) && !ReadMilliseconds(r, b.milliseconds))
    return Refusal::kPastEnd;
  if ((b.mask[kExtra] & kFlags) && !ReadFlagsGroup(r, b.flagsGroup)) return Refusal::kPastEnd;
  return r.ok() ? Took(b.length) : DecodeResult(Refusal::kPastEnd);
}

void ApplyBaseBlock(const BaseBlock& b, int mindec, QLMarketData_Packet& p) {
  unsigned matchFlag = static_cast<BYTE>(p.chMatchFlag) & 0x3F;
  if (b.flags & kMatchFlag7) {
    matchFlag |= kMatchFlag7;
  } else if (b.flags & kMatchFlag6) {
    matchFlag |= kMatchFlag6;
  }
  p.chMatchFlag = static_cast<char>(matchFlag);
  for (int g = 0; g < kGroups; ++g) {
    for (unsigned bits = b.mask[g]; bits != 0;) {
      const int k = FirstField(bits);
      bits ^= BitOf(k);
      const BaseField& f = kFields[g][k];
      switch (f.kind) {
        case kPriceField:
          Put(p, f.offset, b.PriceAfter(Group(g), k, Get<int32_t>(p, f.offset), mindec));
          break;
        case kInt32Field:
          Put(p, f.offset, Add32(Get<int32_t>(p, f.offset), b.value[g][k]));
          break;
        case kInt64Field:
          Put(p, f.offset, Add64(Get<int64_t>(p, f.offset), b.value[g][k]));
          break;
        default:
          break;
      }
    }
  }
  if (b.mask[kExtra] & kMilliseconds) p.nMilliSecond = b.milliseconds;
  if (b.mask[kExtra] & kFlags) ApplyFlagsGroup(b.flagsGroup, p);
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

}  // namespace

DecodeResult DecodeSnapshotRecord(QLMarketData_Packet* priceBufferSave, const char* pSend,
                                  int nLen, int nMMPItems, int nMMPFlags, int nUnsaveFlags,
                                  QLRecord::OnRefusal onRefusal) {
  if (!pSend || nLen < kMinSnapshotAvail) return kIncomplete;
  const unsigned type = static_cast<BYTE>(pSend[0]);
  const unsigned timeByte = static_cast<BYTE>(pSend[1]);

  // Time step: a delta of 4, 12 or 20 bits, or an absolute time and a date
  // change as two data values.
  Reader r(pSend, 2, nLen);
  const int form = timeByte >> 6;
  int64_t delta = timeByte & 0x0F;
  int time = 0, dateChange = 0;
  unsigned b2 = 0, b3 = 0;
  switch (form) {
    case 1:
      r.Byte(b2);
      delta |= b2 << 4;
      break;
    case 2:
      r.Byte(b2);
      r.Byte(b3);
      delta |= b2 << 4 | b3 << 12;
      break;
    case kTimeAbsolute:
      r.Price(time);
      r.Price(dateChange);
      break;
  }
  if (!r.ok()) return kIncomplete;
  if (form != kTimeAbsolute && (timeByte & kTimeNegative)) delta = -delta;

  // Where each block starts, or 0 for none.
  int pos = r.pos();
  int basePos = 0, abPos = 0;
  if (type & kBaseBlock) {
    basePos = pos;
    const DecodeResult block = LocateBlock(pSend, nLen, pos, kBaseHead);
    if (!block.done()) return block;
  }
  if (type & kAskBidBlock) {
    abPos = pos;
    const DecodeResult block = LocateBlock(pSend, nLen, pos, kMinAskBidBlock);
    if (!block.done()) return block;
  }
  if (nUnsaveFlags) return Took(pos);
  if (!priceBufferSave) return Refusal::kNoRecord;
  QLMarketData_Packet& p = *priceBufferSave;

  // Everything is read and checked before the record is changed.
  const int mindec = kDivisors[(type >> 5) & 3];
  const bool full = type & kFullImage;
  BaseBlock base;
  if (basePos) {
    const DecodeResult read = ReadBaseBlock(pSend + basePos, base);
    if (read.refused()) return read;
  }
  if (abPos) {
    // The book block codes its prices against the match and the previous
    // close that the base block sets, and is decoded in place: the book is
    // restored should the block prove malformed, unless the caller drops
    // the record.
    int32_t match = full ? 0 : p.nMatch;
    int32_t preClose = full ? 0 : p.nPreClose;
    if (basePos) {
      match = base.PriceAfter(kTrade, 0, match, mindec);
      preClose = base.PriceAfter(kPrice, 0, preClose, mindec);
    }
    QL_AskBid saved;
    if (onRefusal == OnRefusal::kUnchanged) saved = p.ABData;
    const bool first = !(p.nTranslateFlag & kBookReady);
    if (first || full) std::memset(&p.ABData, 0, sizeof p.ABData);
    const DecodeResult book = DecodeSecondBlock(pSend + abPos, p.nType, match, preClose, first,
                                                mindec, nMMPItems, nMMPFlags, p.ABData);
    if (book.refused()) {
      if (onRefusal == OnRefusal::kUnchanged) p.ABData = saved;
      return book;
    }
    p.nTranslateFlag |= kBookReady;
  } else if (full) {
    std::memset(&p.ABData, 0, sizeof p.ABData);
  }

  if (full) ClearImage(p);
  if (form == kTimeAbsolute) {
    p.nTime = time;
    p.nDate = Add32(p.nDate, dateChange);
  } else {
    const int32_t t = Add32(p.nTime, delta);
    p.nTime = t < 0 ? 0 : t;
  }
  if (basePos) ApplyBaseBlock(base, mindec, p);
  return Took(pos);
}


}  // namespace snapshotref
