// Older tick record: the per-tick record of tick blocks of versions 0 and 1,
// a delta against the tick before it. A main part with the time, price,
// volume, turnover and trade count, and an extension block with the day's
// open, high and low, an extra value, and either a book of up to ten levels
// a side with futures extras or an index's statistics. Only read: nothing
// writes this form any more.
#include <algorithm>
#include <cstring>

#include "QLSave/AskBidBlocks.h"
#include "QLSave/BookSides.h"
#include "QLSave/ChangeBits.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/recording/RecordingFormats.h"

namespace QLRecord {
namespace {

// Byte 0: the divisor's code in bits 6-7, an extension block, the main
// part's length L.
constexpr unsigned kHasExtension = 0x20;
constexpr unsigned kMainLengthMask = 0x1F;
// Byte E: the volume unit's code in bits 6-7, the trade side in bits 4-5,
// the price's sign and its bits 0-2.
const int64_t kVolumeUnits[4] = {1, 10, 100, 1000};
enum TradeSide { kOutsideSide = 1, kInsideSide = 2 };
constexpr unsigned kPriceFalls = 0x08;
// chgflag: a turnover size code that means "computed, no code".
constexpr int kComputedTurnover = 7;
// A type whose price takes two bytes however long the main part is.
constexpr int kTwoPriceBytesType = 128;
// Types whose extra value is the first ExtData word.
constexpr int kExtraValueTypes[2] = {34, 35};
// extflag: open, high and low changes, the extra value, the side modes.
constexpr unsigned kDayPriceBits[3] = {0x80, 0x40, 0x20};
constexpr unsigned kExtraValue = 0x10;
// Book codes may end this many bytes past the record.
constexpr int kBookSlack = 4;
// The six change bits of futures and options (four used).
constexpr int kFuturesBits = 6;
// The index part's change flags.
const unsigned kIndexChanges[4] = {0x80, 0x40, 0x20, 0x10};
constexpr unsigned kFirstCodes = 0x08;
constexpr unsigned kLastCodes = 0x04;
constexpr int kCodeEntries = 5;
enum CodeState { kKept = 0, kMarkup = 1, kCleared = 2, kMarkupAndCode = 3 };
constexpr int kCodeBytes = 7;
// The longest record: main part, extension block and the book's slack.
constexpr int kMaxOlderRecord = 31 + 255 + kBookSlack;

// A book (the previous tick's) whose levels cross is repaired from the tick
// before it; a 0 counts as a price here.
void RepairOlderBook(QL_AskBid::QL_AB_Sec& prev, const QL_AskBid::QL_AB_Sec& before, int n) {
  if (prev.nBidPrice[0] == prev.nAskPrice[0]) return;
  bool crossed = prev.nBidPrice[0] > prev.nAskPrice[0];
  for (int l = 0; l + 1 < n && !crossed; ++l) {
    crossed = prev.nBidPrice[l] < prev.nBidPrice[l + 1] || prev.nAskPrice[l] > prev.nAskPrice[l + 1];
  }
  if (!crossed) return;
  std::copy(before.nBidPrice, before.nBidPrice + n, prev.nBidPrice);
  std::copy(before.nAskPrice, before.nAskPrice + n, prev.nAskPrice);
  std::copy(before.iBidVol, before.iBidVol + n, prev.iBidVol);
  std::copy(before.iAskVol, before.iAskVol + n, prev.iAskVol);
}

class OlderTickDecoder {
 public:
  OlderTickDecoder(const char* p, int avail, int nIndex, QL_Tick_Packet* ticks, int nType,
                   int nMMPItems)
      : p_(p),
        avail_(avail),
        index_(nIndex),
        ticks_(ticks),
        type_(nType),
        depthByte_(nMMPItems),
        first_(nIndex == 0) {}

  // The record's length, or the refusal when it is shorter than its head,
  // runs past its bytes or a book code runs past the record (bookCut()
  // tells the last).
  DecodeResult Decode(QL_Tick_Packet& t) {
    const unsigned b0 = Byte(0);
    main_ = int(b0 & kMainLengthMask);
    mindec_ = kDivisors[b0 >> 6];
    if (main_ < 2) return Refusal::kRecordBelowHead;
    if (main_ > avail_) return Refusal::kPastEnd;
    // The time and the main part are read as their flags say, even where
    // they reach past L into the bytes behind it.
    Reader r(p_, 1, avail_);
    int pos;
    if (!Time(r, t, pos)) return Refusal::kPastEnd;
    if (pos < main_) {
      if (!MainPart(pos, t)) return Refusal::kPastEnd;
      if (TypeClass::Of(type_) == TypeClass::kBestPrice) {
        // Ends at L: byte L belongs to the next record, whatever bit 5 says.
        t.iVolume = index_ + 1;  // the records count the ticks
        if (t.nHigh < t.nPrice) t.nHigh = t.nPrice;
        if (t.nLow == 0 || t.nLow > t.nPrice) t.nLow = t.nPrice;
        return Took(main_);
      }
    }
    end_ = main_;
    if (b0 & kHasExtension) {
      if (main_ >= avail_) return Refusal::kPastEnd;
      end_ = main_ + int(Byte(main_));
      if (end_ < main_ + 2) return Refusal::kBlockBelowHead;
      if (end_ > avail_) return Refusal::kPastEnd;
    }
    if (end_ == main_) {
      TradeFlag(pos, t);
      return Took(end_);
    }
    return Extension(t) ? Took(end_) : DecodeResult(Refusal::kPastEnd);
  }

  // Whether the record ended at a book code past the record's bound; the
  // values decoded before it stand.
  bool bookCut() const { return bookCut_; }

 private:
  unsigned Byte(int at) const { return static_cast<BYTE>(p_[at]); }
  const QL_Tick_Packet& Prev() const { return ticks_[index_ - 1]; }

  // The time change: 6 bits of byte 1 and, by its bits 6-7, one or two more
  // bytes. Sets pos to the main part's continuation.
  bool Time(Reader& r, QL_Tick_Packet& t, int& pos) {
    unsigned b1;
    r.Byte(b1);
    uint32_t d = b1 & 0x3F;
    r.Bits(b1 >> 6 == 0 ? 0 : b1 >> 6 == 1 ? 1 : 2, 6, d);
    if (!r.ok()) return false;
    pos = r.pos();
    t.nTime = first_ ? int32_t(d) : Add32(Prev().nTime & ~(kInsideTrade | kOutsideTrade), d);
    return true;
  }

  bool MainPart(int& pos, QL_Tick_Packet& t) {
    Reader r(p_, pos, avail_);
    unsigned chg, e;
    if (!r.Byte(chg) || !r.Byte(e)) return false;
    const TradeSide side = TradeSide((e >> 4) & 3);
    if (side == kInsideSide) t.nTime |= kInsideTrade;
    if (side == kOutsideSide) t.nTime |= kOutsideTrade;
    const int volumeSize = int(chg >> 5);
    const int turnoverSize = int((chg >> 2) & 7);
    const int countSize = int(chg & 3);
    const int k = main_ - pos - 2 - volumeSize - countSize -
                  (turnoverSize == kComputedTurnover ? 0 : turnoverSize);
    int priceBytes = std::clamp(k, 0, 3);
    if ((type_ & 0xFF) == kTwoPriceBytesType && k > 2) priceBytes = 2;
    uint32_t m = e & 7;
    if (!r.Bits(priceBytes, 3, m)) return false;
    // A fourth price byte whose low five bits are 0 adds nothing: passed over.
    if (priceBytes == 3 && r.pos() < main_ && (Byte(r.pos()) & 0x1F) == 0) r.Span(1);
    const int64_t change = int64_t((e & kPriceFalls) ? -int64_t(m) : int64_t(m)) * mindec_;
    t.nPrice = Add32(t.nPrice, change);
    if (TypeClass::Of(type_) == TypeClass::kBestPrice) {
      pos = r.pos();
      return true;
    }
    int64_t volume = 0, turnover = 0, count = 0;
    r.Tick(volumeSize, volume);
    if (turnoverSize != kComputedTurnover) r.Tick(turnoverSize, turnover);
    r.Tick(countSize, count);
    if (!r.ok()) return false;
    volume = int64_t(uint64_t(volume) * uint64_t(kVolumeUnits[e >> 6]));
    t.iVolume = Add64(t.iVolume, volume);
    if (turnoverSize != 0) {
      int64_t money = 0;
      if (TypeClass::Of(type_) != TypeClass::kIndex) {
        const double v = double(int64_t(uint64_t(t.nPrice) * uint64_t(volume))) / 10000.0;
        money = (v > -9.2e18 && v < 9.2e18) ? int64_t(v) : 0;
      }
      t.iTurnover = Add64(t.iTurnover, Add64(turnover, money));
    }
    t.nMatchItems = Add32(t.nMatchItems, count);
    pos = r.pos();
    return true;
  }

  void TradeFlag(int pos, QL_Tick_Packet& t) const {
    t.chTradeFlag = (pos < end_ && TypeClass::Of(type_) != TypeClass::kIndex) ? char(Byte(pos)) : 0;
  }

  bool Extension(QL_Tick_Packet& t) {
    const unsigned extflag = Byte(main_ + 1);
    Reader r(p_, main_ + 2, end_);
    int32_t* dayPrices[3] = {&t.nOpen, &t.nHigh, &t.nLow};
    for (int i = 0; i < 3; ++i) {
      int code = 0;
      if (extflag & kDayPriceBits[i]) r.Price(code);
      const int32_t base = first_ ? t.nPrice : *dayPrices[i];
      *dayPrices[i] = Add32(base, Mul32(code, mindec_));
    }
    if (t.nOpen == 0 && t.nHigh != 0 && t.nLow != 0 && t.nPrice != 0) t.nOpen = t.nPrice;
    if (!first_ && Prev().nOpen != 0) t.nOpen = Prev().nOpen;
    if (extflag & kExtraValue) {
      int v = 0;
      r.Price(v);
      const int type = type_ & 0xFF;
      if (type == kExtraValueTypes[0] || type == kExtraValueTypes[1]) {
        ExtraWord(t.ExtData, 0) = Add32(ExtraWord(t.ExtData, 0), v);
      }
    }
    if (!r.ok()) return false;
    return TypeClass::Of(type_) == TypeClass::kIndex ? IndexPart(r.pos(), t) : BookPart(r.pos(), extflag, t);
  }

  bool BookPart(int e, unsigned extflag, QL_Tick_Packet& t) {
    auto& book = t.ABData.Sec;
    const int n = ClampDepth(depthByte_ & 0x0F);
    const bool derivative = TypeClass::IsDerivative(type_);
    orders_ = (depthByte_ & 0x80) && !derivative;
    if (first_) book.nBidPrice[0] = book.nAskPrice[0] = t.nPrice;
    if (e >= end_ - 1) return true;  // no book: the trade flag stays
    const unsigned bsflag = Byte(e);
    const Mode bidMode = ModeOf(extflag, kBidSide);
    const Mode askMode = ModeOf(extflag, kAskSide);
    const int bits = SideBits(bidMode, bsflag, kBidSide, n) +
                     SideBits(askMode, bsflag, kAskSide, n) + (derivative ? kFuturesBits : 0);
    // From the change bits on, a code that ends past the record's bound
    // ends the record; what was decoded before it stays.
    Reader r(p_, e + 1, std::min(end_ + kBookSlack, avail_));
    bits_ = r.Span(ChangeBitBytes(bits));
    bit_ = 0;
    bookCut_ = true;
    if (!bits_ || !Side(r, kBidSide, bidMode, bsflag, n, t) ||
        !Side(r, kAskSide, askMode, bsflag, n, t)) {
      return false;
    }
    if (index_ >= 2 && n >= 2) {
      RepairOlderBook(ticks_[index_ - 1].ABData.Sec, ticks_[index_ - 2].ABData.Sec, n);
    }
    if (derivative && !FuturesExtras(r, t)) return false;
    bookCut_ = false;
    TradeFlag(r.pos(), t);
    return true;
  }

  bool NextBit() { return TestChangeBit(bits_, unsigned(bit_++)); }

  bool Side(Reader& r, const SideCode& s, Mode mode, unsigned bsflag, int n, QL_Tick_Packet& t) {
    const Levels cur = LevelsOf(t.ABData, s);
    switch (mode) {
      case kPerLevel:
        if (bsflag & s.priceBit) {
          const int32_t* before =
              first_ ? nullptr : (s.bid ? Prev().ABData.Sec.nBidPrice : Prev().ABData.Sec.nAskPrice);
          int32_t lbase = t.nPrice;
          for (int l = 0; l < n; ++l) {
            if (NextBit()) {
              int code;
              if (!r.Price(code)) return false;
              const int32_t d = Mul32(code, mindec_);
              int32_t price = Add32((before && before[l] != 0) ? before[l] : lbase, d);
              if (s.bid && price < 0) price = 0;
              cur.price[l] = price;
            } else if (first_ || cur.price[l] == 0) {
              cur.price[l] = lbase;
            }
            lbase = cur.price[l];
          }
        }
        return (bsflag & s.levelBit) ? LevelBits(r, cur, n) : true;
      case kLadder:
        if (bsflag & s.priceBit) {
          int64_t base;
          if (!r.Tick((bsflag >> s.countShift) & 3, base)) return false;
          if (n > 0) cur.price[0] = Add32(t.nPrice, Mul32(base, mindec_));
          for (int l = 1; l < n; ++l) cur.price[l] = LadderNext(s, cur.price[l - 1], mindec_);
        }
        return (bsflag & s.levelBit) ? LevelBits(r, cur, n) : true;
      default:
        return Shift(r, s, mode, bsflag, n, cur, t) && LevelBits(r, cur, n);
    }
  }

  bool Shift(Reader& r, const SideCode& s, Mode mode, unsigned bsflag, int n, const Levels& cur,
             const QL_Tick_Packet& t) {
    ShiftLevels(cur, mode, n);
    const unsigned sizeClass = (bsflag >> s.countShift) & 3;
    int v = 0;
    if (sizeClass != 0 && !r.SidePrice(char(bsflag), s.priceSide, v)) return false;
    if (n == 0) return true;
    int32_t& price = cur.price[mode == kRemoveTop ? n - 1 : 0];
    price = sizeClass == 0 ? 0 : ShiftedPrice(s, mode, price, v, mindec_);
    // A new best ask below the best bid sits one divisor above it.
    const int32_t bestBid = t.ABData.Sec.nBidPrice[0];
    if (!s.bid && mode == kAddTop && price != 0 && price < bestBid) {
      price = Add32(bestBid, mindec_);
    }
    return true;
  }

  bool LevelBits(Reader& r, const Levels& cur, int n) {
    for (int l = 0; l < n; ++l) {
      if (!NextBit()) continue;
      int64_t volume, orders = 0;
      r.Volume(volume);
      if (orders_) r.Volume(orders);
      if (!r.ok()) return false;
      cur.volume[l] = Add64(cur.volume[l], volume);
      if (orders_) cur.orders[l] = Add32(cur.orders[l], orders);
    }
    return true;
  }

  // The first four of the six futures bits: open interest and the second
  // ExtData word (volume codes), settlement and the first word (price codes).
  bool FuturesExtras(Reader& r, QL_Tick_Packet& t) {
    auto& futures = t.ABData.Sec.Ext.Futures;
    int64_t v = 0;
    int code = 0;
    if (NextBit() && r.Volume(v)) futures.nPositions = Add32(futures.nPositions, v);
    if (NextBit() && r.Volume(v)) ExtraWord(t.ExtData, 1) = Add32(ExtraWord(t.ExtData, 1), v);
    if (NextBit() && r.Price(code)) futures.nSettlement = Add32(futures.nSettlement, code);
    if (NextBit() && r.Price(code)) ExtraWord(t.ExtData, 0) = Add32(ExtraWord(t.ExtData, 0), code);
    return r.ok();
  }

  bool IndexPart(int e, QL_Tick_Packet& t) {
    auto& ix = t.ABData.Indexs;
    Reader r(p_, e, end_);
    unsigned changes;
    if (!r.Byte(changes)) return false;
    for (int i = 0; i < 3; ++i) {
      int64_t v;
      if (r.Tick((changes >> (6 - 2 * i)) & 3, v)) ix.nZDP[i] = Add32(ix.nZDP[i], v);
    }
    int64_t v;
    if ((changes & 0x02) && r.Volume(v)) ix.nIndex = Add32(ix.nIndex, v);
    if ((changes & 0x01) && r.Volume(v)) ix.mmb = Add32(ix.mmb, v);
    if (first_) ReadInt16(r, ix.nStocks);
    if (!r.ok()) return false;
    t.chTradeFlag = 0;
    const int p = r.pos();
    if (p + 2 >= end_) return true;
    const unsigned pchg = Byte(p);
    r.Span(2);
    uint32_t* sums[4] = {&ix.nZsz, &ix.nFxsz, &ix.nKltsz, nullptr};
    for (int i = 0; i < 4; ++i) {
      if (!(pchg & kIndexChanges[i]) || !r.Volume(v)) continue;
      if (sums[i]) {
        *sums[i] = uint32_t(Add32(int32_t(*sums[i]), v));
      } else {
        ix.nAvPrice = Add32(ix.nAvPrice, v);
      }
    }
    if ((pchg & kFirstCodes) && !CodeList(r, ix.nFirstMarkup, ix.chFirstCode)) return false;
    if ((pchg & kLastCodes) && !CodeList(r, ix.nLastMarkup, ix.chLastCode)) return false;
    return r.ok();
  }

  static bool CodeList(Reader& r, int32_t* markups, char (*codes)[8]) {
    unsigned s0, s1;
    r.Byte(s0);
    r.Byte(s1);
    const unsigned states = s0 << 2 | s1 >> 6;  // entries 0-4, two bits each
    for (int z = 0; z < kCodeEntries && r.ok(); ++z) {
      const CodeState state = CodeState((states >> (8 - 2 * z)) & 3);
      if (state == kMarkup || state == kMarkupAndCode) ReadInt16(r, markups[z]);
      if (state == kMarkupAndCode) {
        const BYTE* code = r.Span(kCodeBytes);
        if (code) std::memcpy(codes[z], code, kCodeBytes);
      }
      if (state == kCleared) {
        markups[z] = 0;
        codes[z][1] = 0;
      }
    }
    return r.ok();
  }

  const char* p_;
  const int avail_;
  const int index_;
  QL_Tick_Packet* ticks_;
  const int type_;
  const int depthByte_;
  const bool first_;
  int main_ = 0;
  int end_ = 0;
  int mindec_ = 1;
  bool orders_ = false;
  bool bookCut_ = false;
  const BYTE* bits_ = nullptr;
  int bit_ = 0;
};

}  // namespace

DecodeResult DecodeOlderTickRecord(const char* p, int avail, int nIndex, QL_Tick_Packet* pTick,
                                   int nType, int nMMPItems) {
  if (!p || !pTick || nIndex < 0 || avail < 2) return Refusal::kPastEnd;
  QL_Tick_Packet t;
  if (nIndex == 0) {
    std::memset(&t, 0, sizeof t);
  } else {
    t = pTick[nIndex - 1];
  }
  // A refused record changes nothing, the repaired previous book included;
  // one cut at a book code keeps what it decoded.
  const QL_Tick_Packet prev = nIndex > 0 ? pTick[nIndex - 1] : t;
  OlderTickDecoder decoder(p, avail, nIndex, pTick, nType, nMMPItems);
  const DecodeResult result = decoder.Decode(t);
  if (result.refused() && !decoder.bookCut()) {
    if (nIndex > 0) pTick[nIndex - 1] = prev;
    return result;
  }
  pTick[nIndex] = t;
  return result;
}

}  // namespace QLRecord

using namespace QLRecord;

int CQLSaveData::DecompressDynTickData(char* pbuffer, int nIndex, QL_Tick_Packet* pTick, int nType,
                                       int nMMPItems) {
  // Its refusals are 0.
  return DecodeOlderTickRecord(pbuffer, kMaxOlderRecord, nIndex, pTick, nType, nMMPItems).Or(0);
}
