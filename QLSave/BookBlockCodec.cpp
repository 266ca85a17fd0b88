// Book block: the ask/bid part of a snapshot delta. Up to ten levels a side
// with volumes and (for some markets) order counts, four extension values and
// each side's average price and total volume. A side's prices travel in one
// of four modes: per level, as a ladder of one-tick steps, or as a shift of
// the whole side by one level (a new best level, or the best level gone).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "QLSave/AskBidBlocks.h"
#include "QLSave/BookSides.h"
#include "QLSave/ChangeBits.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/RecordCursor.h"

namespace QLRecord {
namespace {

constexpr int kBookHead = 3;       // length byte, extflag, bsflag
constexpr int kMaxBlockLen = 255;  // the length byte is one byte
// Room for the longest block an encoder can build: 3 + 40 extension bytes,
// 5 bytes of change bits, 2 x 10 price codes and 2 x 10 x 2 volume codes.
constexpr int kEncodeArea = 512;

constexpr unsigned kExtValues = 0x40;
constexpr unsigned kExtAskAverage = 0x20;
constexpr unsigned kExtBidAverage = 0x10;

const QL_AskBid kZeroBook = {};

// The change bits of a run of 0 to 5 bytes, the first at bit 63.
uint64_t LeadingBits(const BYTE* run, int bytes) {
  uint64_t bits = 0;
  switch (bytes) {
    case 5:
      bits |= uint64_t(run[4]) << 24;
      [[fallthrough]];
    case 4:
      bits |= uint64_t(run[3]) << 32;
      [[fallthrough]];
    case 3:
      bits |= uint64_t(run[2]) << 40;
      [[fallthrough]];
    case 2:
      bits |= uint64_t(run[1]) << 48;
      [[fallthrough]];
    case 1:
      bits |= uint64_t(run[0]) << 56;
      break;
    default:
      break;
  }
  return bits;
}

class BookBlockDecoder {
 public:
  BookBlockDecoder(const char* block, QL_AskBid& cur, const QL_AskBid& prev, bool first,
                   int32_t nPrice, int mindec, int n, bool orders, TouchedBook& touched,
                   QL_AskBid* saved, bool writeOrders)
      : block_(block),
        reader_(block, kBookHead, static_cast<BYTE>(block[0])),
        cur_(cur),
        prev_(prev),
        first_(first),
        price_(nPrice),
        mindec_(mindec),
        n_(n),
        orders_(orders),
        writeOrders_(writeOrders),
        bsflag_(static_cast<BYTE>(block[2])),
        touched_(touched),
        keep_(saved ? *saved : discard_) {}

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
    pending_ = LeadingBits(run, bytes);
    for (const SideCode* s : kSides) {
      if (!Side(*s, ModeOf(extflag, *s))) return kBookCut;
    }
    return kBookWhole;
  }

  const TouchedBook& refused() const { return refused_; }

 private:
  static int SideIndex(const SideCode& s) { return s.bid ? 0 : 1; }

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
    if (extflag & (kExtValues | kExtAskAverage | kExtBidAverage)) KeepExtensions(extflag);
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
        return !(bsflag_ & s.levelBit) || LevelValues(s, cur, prev, first_, keep_);
      case kLadder:
        if ((bsflag_ & s.priceBit) && !Ladder(s, cur)) return false;
        return !(bsflag_ & s.levelBit) || LevelValues(s, cur, prev, first_, keep_);
    }
    return false;
  }

  bool Shift(const SideCode& s, Mode mode, const Levels& cur) {
    const int n = n_;
    const int side = SideIndex(s);
    const uint16_t all = uint16_t((1u << n) - 1);
    // The levels that move, order counts only where they are written.
    Levels moved = cur;
    if (!writeOrders_) moved.orders = nullptr;
    touched_.price[side] |= all;
    touched_.volume[side] |= all;
    if (moved.orders) touched_.orders[side] |= all;
    // Every level of the side is kept, which costs less than the n moved.
    const Levels keep = LevelsOf(keep_, s);
    std::copy(cur.price, cur.price + kBookLevels, keep.price);
    std::copy(cur.volume, cur.volume + kBookLevels, keep.volume);
    if (moved.orders) std::copy(cur.orders, cur.orders + kBookLevels, keep.orders);
    ShiftLevels(moved, mode, n);
    const unsigned sizeClass = (bsflag_ >> s.countShift) & 3;
    int v = 0;
    if (sizeClass != 0 && !reader_.SidePrice(static_cast<char>(bsflag_), s.priceSide, v)) {
      return false;
    }
    if (n > 0) {
      int32_t& price = cur.price[mode == kRemoveTop ? n - 1 : 0];
      price = sizeClass == 0 ? 0 : ShiftedPrice(s, mode, price, v, mindec_);
    }
    MarkRefusedLevels(side, cur, n, moved.orders != nullptr);
    // The shifted levels change from where they now stand (their old values
    // are kept already: what LevelValues would keep is dropped).
    return LevelValues(s, cur, ConstLevels{cur.price, cur.volume, cur.orders}, false, discard_);
  }

  // Marks the first n levels of a side that hold a value no merge takes. The
  // levels a shift moved hold the side's old values, which nearly always
  // pass: they are looked at one by one only when a price or order count is
  // negative or a volume reaches the 32-bit -1.
  void MarkRefusedLevels(int side, const Levels& cur, int n, bool orders) {
    int32_t anyNegative = 0;
    uint64_t largest = 0;
    for (int l = 0; l < n; ++l) {
      anyNegative |= cur.price[l] | (orders ? cur.orders[l] : 0);
      largest = std::max(largest, uint64_t(cur.volume[l]));
    }
    if (anyNegative >= 0 && largest < uint64_t(kAbsentVolume32)) return;
    for (int l = 0; l < n; ++l) {
      refused_.price[side] |= uint16_t(RefusedPrice(cur.price[l]) << l);
      refused_.volume[side] |= uint16_t(RefusedVolume(cur.volume[l]) << l);
      if (orders) refused_.orders[side] |= uint16_t(RefusedPrice(cur.orders[l]) << l);
    }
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
    unsigned changed = 0, refused = 0;
    // Every level's old price is kept: only the changed ones are marked.
    int32_t* const keep = LevelsOf(keep_, s).price;
    for (int l = 0; l < levels; ++l) {
      const int32_t old = prev.price[l];
      const int32_t moved = Add32((!first_ && old != 0) ? old : lbase, step[l]);
      const int32_t kept = (!first_ && cur.price[l] != 0) ? old : lbase;
      const bool flaggedLevel = flagged & (1u << (n_ - 1 - l));
      const int32_t p = flaggedLevel ? ((s.bid && moved < 0) ? 0 : moved) : kept;
      changed |= unsigned(p != cur.price[l]) << l;
      refused |= unsigned(RefusedPrice(p)) << l;
      keep[l] = cur.price[l];
      cur.price[l] = p;
      lbase = p;
    }
    touched_.price[SideIndex(s)] |= uint16_t(changed);
    refused_.price[SideIndex(s)] |= uint16_t(refused);
    return levels == n_;
  }

  bool Ladder(const SideCode& s, const Levels& cur) {
    int64_t base;
    if (!reader_.Tick((bsflag_ >> s.countShift) & 3, base)) return false;
    if (n_ == 0) return true;
    // Every level is written; the mark is set where a price changed.
    unsigned changed = 0, refused = 0;
    int32_t* const keep = LevelsOf(keep_, s).price;
    for (int l = 0; l < n_; ++l) {
      const int32_t p =
          l == 0 ? Add32(price_, Mul32(base, mindec_)) : LadderNext(s, cur.price[l - 1], mindec_);
      changed |= unsigned(p != cur.price[l]) << l;
      refused |= unsigned(RefusedPrice(p)) << l;
      keep[l] = cur.price[l];
      cur.price[l] = p;
    }
    touched_.price[SideIndex(s)] |= uint16_t(changed);
    refused_.price[SideIndex(s)] |= uint16_t(refused);
    return true;
  }

  // The volume (and order-count) changes of the flagged levels, against
  // `base` or against zeros; their old values go to `keep`.
  bool LevelValues(const SideCode& s, const Levels& cur, const ConstLevels& base, bool fromZero,
                   QL_AskBid& keep) {
    const int side = SideIndex(s);
    const Levels kept = LevelsOf(keep, s);
    // The marks are gathered here and set once, even when a value is cut: the
    // levels written, and of them those whose new value no merge takes (an
    // entry a shift wrote is marked by its new value).
    unsigned volumes = 0, orderCounts = 0, refusedVolumes = 0, refusedOrders = 0;
    bool whole = true;
    for (unsigned flagged = TakeBits(n_); flagged != 0;) {
      const int l = NextLevel(flagged);
      int64_t volume, orders;
      if (!reader_.Volume(volume)) {
        whole = false;
        break;
      }
      const int64_t v = Add64(fromZero ? 0 : base.volume[l], volume);
      kept.volume[l] = cur.volume[l];
      cur.volume[l] = v;
      volumes |= 1u << l;
      // Volumes below the 32-bit -1 pass without the full test.
      if (uint64_t(v) >= uint64_t(kAbsentVolume32)) {
        refusedVolumes |= unsigned(RefusedVolume(v)) << l;
      }
      if (!orders_) continue;
      if (!reader_.Volume(orders)) {
        whole = false;
        break;
      }
      if (!writeOrders_) continue;
      const int32_t o = Add32(fromZero ? 0 : base.orders[l], orders);
      kept.orders[l] = cur.orders[l];
      cur.orders[l] = o;
      orderCounts |= 1u << l;
      refusedOrders |= unsigned(RefusedPrice(o)) << l;
    }
    touched_.volume[side] |= uint16_t(volumes);
    touched_.orders[side] |= uint16_t(orderCounts);
    refused_.volume[side] = uint16_t((refused_.volume[side] & ~volumes) | refusedVolumes);
    refused_.orders[side] = uint16_t((refused_.orders[side] & ~orderCounts) | refusedOrders);
    return whole;
  }

  // Marks the extension values and averages the block carries and keeps
  // their old values.
  void KeepExtensions(unsigned extflag) {
    touched_.extension |= (extflag & kExtValues) != 0;
    touched_.askAverage |= (extflag & kExtAskAverage) != 0;
    touched_.bidAverage |= (extflag & kExtBidAverage) != 0;
    const auto& sec = cur_.Sec;
    auto& keep = keep_.Sec;
    if (extflag & kExtValues) keep.Ext = sec.Ext;
    if (extflag & kExtAskAverage) {
      keep.nAskAvPrice = sec.nAskAvPrice;
      keep.iAskTotalVol = sec.iAskTotalVol;
    }
    if (extflag & kExtBidAverage) {
      keep.nBidAvPrice = sec.nBidAvPrice;
      keep.iBidTotalVol = sec.iBidTotalVol;
    }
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
  // Order counts are written (they are read whatever this says).
  const bool writeOrders_;
  const unsigned bsflag_;
  // The change bits not yet used, the next one at bit 63 (a block has at
  // most 40).
  uint64_t pending_ = 0;
  // Where the entries that the block may change are marked.
  TouchedBook& touched_;
  // Where the old values go when nobody keeps them.
  QL_AskBid discard_;
  // Where their old values are kept: the caller's area, or discard_.
  QL_AskBid& keep_;
  // The entries written with a value that no merge takes.
  TouchedBook refused_ = {};
};

// A tick after a locked or crossed book: the book of the tick before it is
// repaired once the following tick is known.
void RepairPreviousBook(QL_AskBid& prev, const QL_AskBid& before, int n) {
  auto& b = prev.Sec;
  if (b.nBidPrice[0] == b.nAskPrice[0]) {
    std::fill(b.nBidPrice + 1, b.nBidPrice + n, 0);
    std::fill(b.nAskPrice + 1, b.nAskPrice + n, 0);
    return;
  }
  bool crossed = b.nAskPrice[0] != 0 && b.nBidPrice[0] > b.nAskPrice[0];
  for (int l = 0; l + 1 < n && !crossed; ++l) {
    crossed = (b.nBidPrice[l] != 0 && b.nBidPrice[l] < b.nBidPrice[l + 1]) ||
              (b.nAskPrice[l + 1] != 0 && b.nAskPrice[l] > b.nAskPrice[l + 1]);
  }
  if (!crossed) return;
  const auto& o = before.Sec;
  std::copy(o.nBidPrice, o.nBidPrice + n, b.nBidPrice);
  std::copy(o.nAskPrice, o.nAskPrice + n, b.nAskPrice);
  std::copy(o.iBidVol, o.iBidVol + n, b.iBidVol);
  std::copy(o.iAskVol, o.iAskVol + n, b.iAskVol);
}

// ---- Encoder ----

// Whether a shift reproduces the new price of the level it opens or leaves.
bool ShiftFits(const SideCode& s, Mode mode, int32_t before, int32_t now, int mindec) {
  if (now == 0) return true;  // carried by size class 0
  const int64_t diff = int64_t(now) - before;
  if (diff % mindec != 0) return false;
  const int64_t v = std::llabs(diff / mindec);
  return v <= kMaxSidePriceCode && ShiftedPrice(s, mode, before, v, mindec) == now;
}

// Whether the side is a ladder the decoder rebuilds exactly from its base.
bool LadderFits(const SideCode& s, const int32_t* p, int n, int32_t match, int mindec) {
  for (int l = 0; l + 1 < n; ++l) {
    const bool continues = s.bid ? p[l] > 0 : p[l] != 0;
    if (!continues || p[l + 1] != LadderNext(s, p[l], mindec)) return false;
  }
  const int64_t diff = int64_t(p[0]) - match;
  return diff % mindec == 0 && std::llabs(diff / mindec) <= kMaxTickCode[3];
}

// The most compact mode that reproduces a side whose prices changed.
Mode ChooseMode(const SideCode& s, const ConstLevels& old, const ConstLevels& now, int n,
                int32_t match, int mindec) {
  if (n < 2) return kPerLevel;
  const int32_t* p = now.price;
  const int32_t* o = old.price;
  const bool inverted = p[0] != 0 && p[1] != 0 && (s.bid ? p[0] < p[1] : p[0] > p[1]);
  if (inverted) return kPerLevel;
  if (std::equal(p, p + n - 1, o + 1) && ShiftFits(s, kRemoveTop, o[n - 1], p[n - 1], mindec)) {
    return kRemoveTop;
  }
  if (std::equal(p + 1, p + n, o) && ShiftFits(s, kAddTop, o[0], p[0], mindec)) return kAddTop;
  if (LadderFits(s, p, n, match, mindec)) return kLadder;
  return kPerLevel;
}

class BookBlockEncoder {
 public:
  BookBlockEncoder(const QL_AskBid& old, const QL_AskBid& now, int32_t match, int mindec, int n,
                   bool orders)
      : writer_(area_, kBookHead),
        old_(old),
        now_(now),
        match_(match),
        mindec_(mindec),
        n_(n),
        orders_(orders) {}

  int Encode(int nType, int32_t nPreClose, char* out) {
    unsigned extflag = Extensions(nType, nPreClose);
    unsigned bsflag = 0;
    Mode modes[2];
    for (int i = 0; i < 2; ++i) {
      const SideCode& s = *kSides[i];
      const ConstLevels old = LevelsOf(old_, s);
      const ConstLevels now = LevelsOf(now_, s);
      const bool prices = !std::equal(now.price, now.price + n_, old.price);
      bool levels = false;
      for (int l = 0; l < n_; ++l) {
        levels = levels || now.volume[l] != old.volume[l] || now.orders[l] != old.orders[l];
      }
      if (prices) bsflag |= s.priceBit;
      if (levels) bsflag |= s.levelBit;
      modes[i] = prices ? ChooseMode(s, old, now, n_, match_, mindec_) : kPerLevel;
      extflag |= unsigned(modes[i]) << s.modeShift;
    }
    const int bits =
        SideBits(modes[0], bsflag, kBidSide, n_) + SideBits(modes[1], bsflag, kAskSide, n_);
    bits_ = reinterpret_cast<BYTE*>(writer_.at(writer_.pos()));
    for (int i = 0; i < ChangeBitBytes(bits); ++i) writer_.Byte(0);
    for (int i = 0; i < 2; ++i) Side(*kSides[i], modes[i], bsflag);

    const int len = writer_.pos();
    if (!writer_.ok() || len > kMaxBlockLen) return -1;
    if (len < 4 && bsflag == 0) return 0;
    area_[0] = static_cast<char>(len);
    area_[1] = static_cast<char>(extflag);
    area_[2] = static_cast<char>(bsflag);
    std::memcpy(out, area_, len);
    return len;
  }

 private:
  void Flag(bool set) {
    if (set) SetChangeBit(bits_, bit_);
    ++bit_;
  }

  unsigned Extensions(int nType, int32_t nPreClose) {
    unsigned extflag = 0;
    const auto& o = old_.Sec;
    const auto& a = now_.Sec;
    if (std::memcmp(&o.Ext, &a.Ext, sizeof o.Ext) != 0) {
      extflag |= kExtValues;
      if (TypeClass::IsDerivative(nType)) {
        using F = QL_AB_Ext::QL_AB_Futures;
        for (auto field : {&F::nSettlement, &F::nCurDelta, &F::nPositions, &F::nUnderlingPrice}) {
          writer_.Volume(Diff32(a.Ext.Futures.*field, o.Ext.Futures.*field));
        }
      } else {
        using S = QL_AB_Ext::QL_AB_Sec;
        for (auto field : {&S::nAskDelta, &S::nBidDelta, &S::nIEP, &S::nIEV}) {
          writer_.Volume(Diff32(a.Ext.Sec.*field, o.Ext.Sec.*field));
        }
      }
    }
    if (Average(o.nAskAvPrice, a.nAskAvPrice, o.iAskTotalVol, a.iAskTotalVol, nPreClose)) {
      extflag |= kExtAskAverage;
    }
    if (Average(o.nBidAvPrice, a.nBidAvPrice, o.iBidTotalVol, a.iBidTotalVol, nPreClose)) {
      extflag |= kExtBidAverage;
    }
    return extflag;
  }

  bool Average(int32_t oldAverage, int32_t average, int64_t oldTotal, int64_t total,
               int32_t preClose) {
    if (average == oldAverage && total == oldTotal) return false;
    writer_.Volume(Diff32(average, oldAverage != 0 ? oldAverage : preClose));
    writer_.Volume(Sub64(total, oldTotal));
    return true;
  }

  void Side(const SideCode& s, Mode mode, unsigned& bsflag) {
    const ConstLevels old = LevelsOf(old_, s);
    const ConstLevels now = LevelsOf(now_, s);
    switch (mode) {
      case kRemoveTop:
      case kAddTop:
        Shift(s, mode, old, now, bsflag);
        return;
      case kPerLevel:
        if (bsflag & s.priceBit) PerLevelPrices(old, now);
        if (bsflag & s.levelBit) LevelValues(old, now);
        return;
      case kLadder:
        if (bsflag & s.priceBit) {
          const int64_t base = (int64_t(now.price[0]) - match_) / mindec_;
          if (base != 0) bsflag |= unsigned(writer_.Tick(base)) << s.countShift;
        }
        if (bsflag & s.levelBit) LevelValues(old, now);
        return;
    }
  }

  void Shift(const SideCode& s, Mode mode, const ConstLevels& old, const ConstLevels& now,
             unsigned& bsflag) {
    const int n = n_;
    bsflag &= ~s.nibble;
    const int at = mode == kRemoveTop ? n - 1 : 0;
    if (now.price[at] != 0) {
      char nibble = 0;
      writer_.SidePrice(nibble, std::llabs(int64_t(now.price[at]) - old.price[at]) / mindec_,
                        s.priceSide);
      bsflag |= static_cast<BYTE>(nibble);
    }
    // Each level compares with the old level it now sits on.
    for (int l = 0; l < n; ++l) {
      const int from = mode == kRemoveTop ? std::min(l + 1, n - 1) : std::max(l - 1, 0);
      LevelChange(old, now, from, l);
    }
  }

  void PerLevelPrices(const ConstLevels& old, const ConstLevels& now) {
    int32_t lbase = match_;
    for (int l = 0; l < n_; ++l) {
      const int64_t diff = int64_t(now.price[l]) - (old.price[l] != 0 ? old.price[l] : lbase);
      if (diff % mindec_ != 0) writer_.Fail();  // the divisor cannot carry it
      const int64_t v = diff / mindec_;
      Flag(v != 0);
      if (v != 0) writer_.Price(v);
      lbase = now.price[l];
    }
  }

  void LevelValues(const ConstLevels& old, const ConstLevels& now) {
    for (int l = 0; l < n_; ++l) LevelChange(old, now, l, l);
  }

  void LevelChange(const ConstLevels& old, const ConstLevels& now, int from, int l) {
    const bool changed =
        now.volume[l] != old.volume[from] || (orders_ && now.orders[l] != old.orders[from]);
    Flag(changed);
    if (!changed) return;
    writer_.Volume(Sub64(now.volume[l], old.volume[from]));
    if (orders_) writer_.Volume(Diff32(now.orders[l], old.orders[from]));
  }

  char area_[kEncodeArea];
  Writer writer_;
  const QL_AskBid& old_;
  const QL_AskBid& now_;
  const int32_t match_;
  const int mindec_;
  const int n_;
  const bool orders_;
  BYTE* bits_ = nullptr;
  int bit_ = 0;
};

}  // namespace

int DecodeBookBlock(const char* block, QL_AskBid& cur, const QL_AskBid& prev, bool first,
                    int32_t nPrice, int nType, int nPreClose, int mindec, int nMMPItems,
                    int nMMPOrderFlag, TouchedBook* touched, BookLog* log) {
  if (static_cast<BYTE>(block[0]) < kBookHead) return kBookMalformed;
  TouchedBook unused{};
  BookBlockDecoder decoder(block, cur, prev, first, nPrice, mindec, ClampDepth(nMMPItems),
                           nMMPOrderFlag != 0, touched ? *touched : unused,
                           log ? log->saved : nullptr, !log || log->orderCounts);
  const int result = decoder.Decode(nType, nPreClose);
  if (log) log->refused = decoder.refused();
  return result;
}

void RestoreBookEntries(QL_AskBid& book, const QL_AskBid& before, const TouchedBook& marked) {
  auto& to = book.Sec;
  const auto& from = before.Sec;
  if (marked.extension) to.Ext = from.Ext;
  if (marked.askAverage) {
    to.nAskAvPrice = from.nAskAvPrice;
    to.iAskTotalVol = from.iAskTotalVol;
  }
  if (marked.bidAverage) {
    to.nBidAvPrice = from.nBidAvPrice;
    to.iBidTotalVol = from.iBidTotalVol;
  }
  for (const SideCode* s : kSides) {
    const int side = s->bid ? 0 : 1;
    const Levels cur = LevelsOf(book, *s);
    const ConstLevels old = LevelsOf(before, *s);
    for (unsigned m = marked.price[side]; m != 0; m &= m - 1) {
      const int l = __builtin_ctz(m);
      cur.price[l] = old.price[l];
    }
    for (unsigned m = marked.volume[side]; m != 0; m &= m - 1) {
      const int l = __builtin_ctz(m);
      cur.volume[l] = old.volume[l];
    }
    for (unsigned m = marked.orders[side]; m != 0; m &= m - 1) {
      const int l = __builtin_ctz(m);
      cur.orders[l] = old.orders[l];
    }
  }
}

DecodeResult DecodeAskBidBlock(const char* block, int nType, int32_t nMatch, int32_t nPreClose,
                               bool first, int mindec, int nMMPItems, int nMMPOrderFlag,
                               QL_AskBid& book, TouchedBook* touched, BookLog* log) {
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
  if (DecodeBookBlock(block, book, book, first, nMatch, nType, nPreClose, mindec, nMMPItems,
                      nMMPOrderFlag, touched, log) != kBookWhole) {
    return Refusal::kPastEnd;
  }
  return Took(len);
}

}  // namespace QLRecord

using namespace QLRecord;

int CQLSaveData::DecompressNsdDynTickData_ABData(QLMarketData_Packet* priceBuffer, int mindec,
                                                 int nMMPItems, int nMMPOrderFlag, char* pbuffer) {
  if (!priceBuffer || !pbuffer) return -1;
  QLMarketData_Packet& p = *priceBuffer;
  const QL_AskBid saved = p.ABData;
  const bool first = !(p.nTranslateFlag & kBookReady);
  if (first) p.ABData = kZeroBook;
  const DecodeResult r = DecodeAskBidBlock(pbuffer, p.nType, p.nMatch, p.nPreClose, first, mindec,
                                           nMMPItems, nMMPOrderFlag, p.ABData);
  if (r.refused()) {
    p.ABData = saved;
    return -1;
  }
  p.nTranslateFlag |= kBookReady;
  return r.length();
}

int CQLSaveData::DecompressNsdDynTickData_ABData(char* pbuffer, int nIndex, QL_Tick_Packet* pTick,
                                                 int nType, int nPreClose, int mindec,
                                                 int nMMPItems, int nMMPOrderFlag) {
  if (!pbuffer || !pTick || nIndex < 0) return -1;
  QL_Tick_Packet& cur = pTick[nIndex];
  const bool first = nIndex == 0;
  const QL_AskBid& prev = first ? kZeroBook : pTick[nIndex - 1].ABData;
  const int result = DecodeBookBlock(pbuffer, cur.ABData, prev, first, cur.nPrice, nType,
                                     nPreClose, mindec, nMMPItems, nMMPOrderFlag);
  if (result == kBookMalformed) return -1;
  if (result == kBookCut) return 0;  // stopped at the cut: no repair
  const int n = ClampDepth(nMMPItems);
  if (nIndex >= 2 && n >= 2)
    RepairPreviousBook(pTick[nIndex - 1].ABData, pTick[nIndex - 2].ABData, n);
  return 0;
}

int CQLSaveData::CompressNsdDynTickData_ABData(int nType, int nPreClose, int nMatch,
                                               QL_AskBid* pOldAB, QL_AskBid* pAB, int mindec,
                                               int nMMPItems, int nMMPOrderFlag, char* pbuffer) {
  if (!pAB || !pbuffer || mindec <= 0) return -1;
  BookBlockEncoder encoder(pOldAB ? *pOldAB : kZeroBook, *pAB, nMatch, mindec,
                           ClampDepth(nMMPItems), nMMPOrderFlag != 0);
  return encoder.Encode(nType, nPreClose, pbuffer);
}
