// The two sides of a book's price levels as the book block and the older
// tick record code them: where each side keeps its mode (in extflag) and its
// flags (in bsflag), the change bits it takes, and its arrays.
#ifndef QLSAVE_BOOKSIDES_H_
#define QLSAVE_BOOKSIDES_H_

#include <cstdint>
#include <cstring>

#include "QLSave/QLXDataDefine.h"
#include "QLSave/RecordCursor.h"

namespace QLRecord {

// How a side's prices travel.
enum Mode { kPerLevel = 0, kAddTop = 1, kRemoveTop = 2, kLadder = 3 };

// Where one side keeps its mode and flags. The bid side uses the high nibble
// of bsflag and bits 2-3 of extflag, the ask side the low nibble and bits 0-1.
struct SideCode {
  bool bid;
  char priceSide;       // side character of its side price code
  unsigned modeShift;   // of its mode in extflag
  unsigned priceBit;    // bsflag: prices present (per-level and ladder)
  unsigned levelBit;    // bsflag: level values present (per-level and ladder)
  unsigned nibble;      // bsflag: the nibble of a shift's side price code
  unsigned countShift;  // bsflag: ladder base byte count, shift size class
};
constexpr SideCode kBidSide = {true, 'B', 2, 0x80, 0x40, 0xF0, 4};
constexpr SideCode kAskSide = {false, 'S', 0, 0x08, 0x04, 0x0F, 0};
constexpr const SideCode* kSides[2] = {&kBidSide, &kAskSide};

inline Mode ModeOf(unsigned extflag, const SideCode& s) { return Mode((extflag >> s.modeShift) & 3); }

// Change bits one side takes.
inline int SideBits(Mode mode, unsigned bsflag, const SideCode& s, int n) {
  switch (mode) {
    case kPerLevel:
      return ((bsflag & s.priceBit) ? n : 0) + ((bsflag & s.levelBit) ? n : 0);
    case kLadder:
      return (bsflag & s.levelBit) ? n : 0;
    default:
      return n;
  }
}

template <typename I32, typename I64>
struct SideLevels {
  I32* price;
  I64* volume;
  I32* orders;
};
typedef SideLevels<int32_t, int64_t> Levels;
typedef SideLevels<const int32_t, const int64_t> ConstLevels;

inline Levels LevelsOf(QL_AskBid& ab, const SideCode& s) {
  auto& b = ab.Sec;
  return s.bid ? Levels{b.nBidPrice, b.iBidVol, b.nBidOrders}
               : Levels{b.nAskPrice, b.iAskVol, b.nAskOrders};
}
inline ConstLevels LevelsOf(const QL_AskBid& ab, const SideCode& s) {
  const auto& b = ab.Sec;
  return s.bid ? ConstLevels{b.nBidPrice, b.iBidVol, b.nBidOrders}
               : ConstLevels{b.nAskPrice, b.iAskVol, b.nAskOrders};
}

inline int32_t Abs32(int32_t v) {
  return v < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v;
}

// The price a shift gives the level it opens (add-top: level 0) or leaves
// (remove-top: the last level), `price` being that level's price before, v
// the coded distance. Bid prices fall with depth and ask prices rise, so a
// removed bid top moves the last level down and an added one the top up;
// a move down takes the absolute value.
inline int32_t ShiftedPrice(const SideCode& s, Mode mode, int32_t price, int64_t v, int mindec) {
  const int32_t step = Mul32(v, mindec);
  const bool up = (mode == kRemoveTop) != s.bid;
  return up ? Add32(price, step) : Abs32(Diff32(price, step));
}

// A ladder's level below a level of price p: one divisor further out.
inline int32_t LadderNext(const SideCode& s, int32_t p, int mindec) {
  if (s.bid) return p > 0 ? Diff32(p, mindec) : 0;
  return p != 0 ? Add32(p, mindec) : 0;
}

// Moves the first n levels one level down (add-top: a new best level) or up
// (remove-top: the best level gone); the level opened keeps its values.
// Order counts stay where they are when cur.orders is null.
inline void ShiftLevels(const Levels& cur, Mode mode, int n) {
  if (n < 2) return;
  const int from = mode == kRemoveTop ? 1 : 0;
  const int to = 1 - from;
  std::memmove(cur.price + to, cur.price + from, (n - 1) * sizeof *cur.price);
  std::memmove(cur.volume + to, cur.volume + from, (n - 1) * sizeof *cur.volume);
  if (cur.orders) std::memmove(cur.orders + to, cur.orders + from, (n - 1) * sizeof *cur.orders);
}

}  // namespace QLRecord

#endif  // QLSAVE_BOOKSIDES_H_
