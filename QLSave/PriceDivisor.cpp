/*
 * Chooses the price divisor of a snapshot delta. Every price change the record carries, and for
 * non-index types the book prices and their changes, is reduced to the largest of 10000, 100, 10
 * or 1 that divides it, and the smallest of these is kept. Since each candidate divides the larger
 * ones, that smallest one still divides every value: changes of 300 and 50 give 100 and 10, and 10
 * divides both. GetDynPriceDec also reports which groups changed through chflag and the side bits
 * of bsflag.
 */
#include "QLSave/PriceDivisor.h"

#include <algorithm>
#include <cstdint>

#include "QLSave/AskBidBlocks.h"
#include "QLSave/TypeClasses.h"

namespace {

// 10000, 100, 10 or 1: the largest that divides v (1000 is never chosen).
int Divisor(int64_t v) {
  if (v % 10000 == 0) return 10000;
  if (v % 100 == 0) return 100;
  if (v % 10 == 0) return 10;
  return 1;
}

int64_t Change(int32_t now, int32_t before) { return int64_t(now) - before; }

struct BookSide {
  const int32_t* price;
  const int64_t* volume;
  const int32_t* orders;
};

bool PricesDiffer(const BookSide& now, const BookSide& before, int levels) {
  return !std::equal(now.price, now.price + levels, before.price);
}

bool LevelsDiffer(const BookSide& now, const BookSide& before, int levels, bool withOrders) {
  for (int l = 0; l < levels; ++l) {
    if (now.volume[l] != before.volume[l]) return true;
    if (withOrders && now.orders[l] != before.orders[l]) return true;
  }
  return false;
}

// The divisor of the per-level price values of one side: each level is coded
// against its old price, or against the level above when it had none.
int PerLevelDivisor(const BookSide& now, const BookSide& before, int levels, int32_t match) {
  int d = 10000;
  int64_t lbase = match;
  for (int l = 0; l < levels; ++l) {
    // Example: a first level that had price 0 and now reads 1050, with a match of 1000, changes by
    // 50, giving 10.
    const int64_t ref = before.price[l] != 0 ? before.price[l] : lbase;
    const int64_t c = now.price[l] - ref;
    if (c != 0) d = std::min(d, Divisor(c));
    lbase = now.price[l];
  }
  return d;
}

}  // namespace

int GetPriceDec(int nPrice, int nDec) {
  // Example: nPrice 1230 with nDec 10000 fails at 10000, 1000 and 100, then returns 10. nPrice 0
  // returns nDec.
  for (int d = nDec;; d /= 10) {
    if (d <= 1) return d;
    if (nPrice % d == 0) return d;
  }
}

int GetDynPriceDec(QLMarketData_Packet* pOldData, QLMarketData_Packet* pdata, int nMMPItems,
                   int nMMPOrderFlag, int& chflag, char& bsflag) {
  static const QLMarketData_Packet kZero = {};
  const QLMarketData_Packet& o = pOldData ? *pOldData : kZero;
  const QLMarketData_Packet& n = *pdata;
  int d = 10000;
  chflag = 0;
  bsflag = 0;

  if (n.nMatch != o.nMatch || n.nMatchItems != o.nMatchItems || n.iVolume != o.iVolume ||
      n.iTurnover != o.iTurnover) {
    chflag = 1;
    // An unchanged match gives a change of 0, which Divisor maps to 10000, so it restricts
    // nothing.
    d = Divisor(Change(n.nMatch, o.nMatch));
  }
  const unsigned cls = TypeClass::Of(n.nType);
  const int64_t dayChanges[] = {
      Change(n.nOpen, o.nOpen),           Change(n.nHigh, o.nHigh),
      Change(n.nLow, o.nLow),             Change(n.nPreClose, o.nPreClose),
      Change(n.nHighLimit, o.nHighLimit), Change(n.nLowLimit, o.nLowLimit),
      cls == TypeClass::kFund ? Change(n.Exdata.ETF.nIOPV, o.Exdata.ETF.nIOPV) : 0};
  for (int64_t c : dayChanges) {
    if (c == 0) continue;
    chflag = 1;
    d = std::min(d, Divisor(c));
  }
  // For index types only the match and the day values count; the book is not looked at.
  if (cls == TypeClass::kIndex) return d;

  const int levels = QLRecord::ClampDepth(nMMPItems);
  const auto& nb = n.ABData.Sec;
  const auto& ob = o.ABData.Sec;
  const BookSide sides[2][2] = {
      {{nb.nBidPrice, nb.iBidVol, nb.nBidOrders}, {ob.nBidPrice, ob.iBidVol, ob.nBidOrders}},
      {{nb.nAskPrice, nb.iAskVol, nb.nAskOrders}, {ob.nAskPrice, ob.iAskVol, ob.nAskOrders}}};
  // Best-price types skip this; only the per-level changes of their changed price sides below
  // count.
  if (cls != TypeClass::kBestPrice) {
    for (int l = 0; l < levels; ++l) {
      for (const auto& side : sides) {
        const int32_t price = side[0].price[l];
        if (price != 0) d = std::min(d, Divisor(price));
        const int64_t c = Change(price, side[1].price[l]);
        if (c != 0) d = std::min(d, Divisor(c));
      }
    }
  }
  // Price bits compare all ten levels, level bits the market's depth only.
  const unsigned priceBit[2] = {0x80, 0x08};
  const unsigned levelBit[2] = {0x40, 0x04};
  unsigned flags = 0;
  for (int s = 0; s < 2; ++s) {
    const BookSide& now = sides[s][0];
    const BookSide& before = sides[s][1];
    if (PricesDiffer(now, before, 10)) {
      flags |= priceBit[s];
      d = std::min(d, PerLevelDivisor(now, before, levels, n.nMatch));
    }
    if (LevelsDiffer(now, before, levels, nMMPOrderFlag != 0)) flags |= levelBit[s];
  }
  // When either side's prices changed, the divisor must also divide the match price itself.
  if (flags & 0x88) d = std::min(d, Divisor(n.nMatch));
  bsflag = static_cast<char>(flags);
  return d;
}
