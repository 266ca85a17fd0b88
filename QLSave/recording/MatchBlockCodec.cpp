// Match block: the first block of a tick delta record. It carries the last
// trade (price change, trade marks and flag, volume, turnover, trade count)
// and, in an optional extension, the day's open, high and low, a fund's
// value and the milliseconds; for securities without a book (type class
// 0x80) the changes of the best bid and ask instead.
#include <cstdint>
#include <cstring>

#include "QLSave/QLSaveData.h"
#include "QLSave/recording/MatchBlock.h"
#include "QLSave/recording/RecordingFormats.h"

namespace QLRecord {
namespace {

constexpr int kMatchHead = 3;  // length byte, price byte, counts byte
// Byte 0: volume multiplier code in bits 6-7, the length in bits 0-4.
constexpr unsigned kHasTradeFlag = 0x20;
constexpr unsigned kLengthMask = 0x1F;
constexpr int kMaxMatchBlock = 31;
const int64_t kVolumeMultipliers[4] = {1, 10, 100, 1000};
// Byte 1: price-change form in bits 6-7, magnitude bits 0-2 in bits 0-2.
constexpr unsigned kInsideMark = 0x20;
constexpr unsigned kOutsideMark = 0x10;
constexpr unsigned kPriceFalls = 0x08;
// Further bytes of the price change by form; each adds 8 bits above bit 2.
const int kPriceChangeBytes[4] = {0, 1, 2, 4};
// Byte 2 of a book class: byte counts of volume (bits 5-7), turnover (bits
// 2-4) and trade count (bits 0-1); of class 0x80: best bid (bits 4-5) and
// best ask (bits 2-3).
constexpr unsigned kTurnoverComputed = 7;  // turnover count: no bytes
// Extension byte.
constexpr unsigned kExtOpen = 0x80;
constexpr unsigned kExtHigh = 0x40;
constexpr unsigned kExtLow = 0x20;
constexpr unsigned kExtFundValue = 0x10;
constexpr unsigned kExtMilliseconds = 0x08;
constexpr unsigned kExtSkippedVolume = 0x04;  // a volume code read and not applied

typedef int32_t QL_Tick_Packet::*TickPrice;
typedef int32_t QLMarketData_Packet::*PacketPrice;
struct DayPrice {
  unsigned bit;
  TickPrice tick;
  PacketPrice packet;
};
const DayPrice kDayPrices[3] = {{kExtOpen, &QL_Tick_Packet::nOpen, &QLMarketData_Packet::nOpen},
                                {kExtHigh, &QL_Tick_Packet::nHigh, &QLMarketData_Packet::nHigh},
                                {kExtLow, &QL_Tick_Packet::nLow, &QLMarketData_Packet::nLow}};

int32_t& BestBid(QL_Tick_Packet& t) { return t.ABData.Sec.nBidPrice[0]; }
int32_t& BestAsk(QL_Tick_Packet& t) { return t.ABData.Sec.nAskPrice[0]; }

// The price a day price (open, high, low) is coded against: its old value,
// or the last price while it has none.
int32_t DayPriceBase(int32_t old, int32_t match) { return old != 0 ? old : match; }

// The next smaller divisor that divides v.
int DivisorFor(int mindec, int64_t v) {
  int c = DivisorCode(mindec);
  while (c > 0 && v % kDivisors[c] != 0) --c;
  return kDivisors[c < 0 ? 0 : c];
}

bool ApplyExtension(Reader& r, QL_Tick_Packet& t, int nType, int mindec) {
  unsigned ext;
  if (!r.Byte(ext)) return false;
  for (const DayPrice& d : kDayPrices) {
    if (!(ext & d.bit)) continue;
    int code;
    if (!r.Price(code)) return false;
    int32_t& field = t.*d.tick;
    field = Add32(DayPriceBase(field, t.nPrice), Mul32(code, mindec));
  }
  if (ext & kExtFundValue) {
    int v;
    if (!r.Price(v)) return false;
    if (TypeClass::Of(nType) == TypeClass::kFund) TickFundValue(t) = Add32(TickFundValue(t), v);
  }
  if ((ext & kExtMilliseconds) && !r.Milliseconds(t.nMillisecond)) return false;
  int64_t skipped;
  return !(ext & kExtSkippedVolume) || r.Volume(skipped);
}

}  // namespace

DecodeResult DecodeMatchBlock(const char* block, QL_Tick_Packet& tick, int nType, int mindec) {
  const unsigned b0 = static_cast<BYTE>(block[0]);
  const int len = int(b0 & kLengthMask);
  if (len < kMatchHead) return Refusal::kBlockBelowHead;
  Reader r(block, 1, len);
  unsigned b1, b2, flag = 0;
  r.Byte(b1);
  r.Byte(b2);
  if (b0 & kHasTradeFlag) r.Byte(flag);
  uint32_t magnitude = b1 & 7;
  r.Bits(kPriceChangeBytes[b1 >> 6], 3, magnitude);
  if (!r.ok()) return Refusal::kPastEnd;

  QL_Tick_Packet t = tick;
  t.chTradeFlag = char(flag);
  t.nTime &= ~(kInsideTrade | kOutsideTrade);
  if (b1 & kInsideMark) t.nTime |= kInsideTrade;
  if (b1 & kOutsideMark) t.nTime |= kOutsideTrade;
  const int64_t change = (b1 & kPriceFalls) ? -int64_t(magnitude) : int64_t(magnitude);
  t.nPrice = Add32(t.nPrice, Mul32(change, mindec));

  if (TypeClass::Of(nType) == TypeClass::kBestPrice) {
    int64_t bid, ask;
    r.Tick((b2 >> 4) & 3, bid);
    r.Tick((b2 >> 2) & 3, ask);
    if (!r.ok()) return Refusal::kPastEnd;
    BestBid(t) = Add32(BestBid(t), Mul32(bid, mindec));
    BestAsk(t) = Add32(BestAsk(t), Mul32(ask, mindec));
    t.iVolume = Add64(t.iVolume, 1);  // the block counts trades
    tick = t;
    return Took(len);
  }

  const unsigned turnoverSize = (b2 >> 2) & 7;
  int64_t volume, turnover = 0, count;
  r.Tick(int(b2 >> 5), volume);
  if (turnoverSize != kTurnoverComputed) r.Tick(int(turnoverSize), turnover);
  r.Tick(int(b2 & 3), count);
  if (!r.ok()) return Refusal::kPastEnd;
  const int64_t volumeChange =
      int64_t(uint64_t(volume) * uint64_t(kVolumeMultipliers[b0 >> 6]));
  t.iVolume = Add64(t.iVolume, volumeChange);
  if (turnoverSize != 0) {
    if (TypeClass::Of(nType) != TypeClass::kIndex) {
      turnover = Add64(turnover, TradeTurnover(volumeChange, t.nPrice));
    }
    t.iTurnover = Add64(t.iTurnover, turnover);
  }
  t.nMatchItems = Add32(t.nMatchItems, count);
  if (!r.AtEnd() && !ApplyExtension(r, t, nType, mindec)) return Refusal::kPastEnd;
  tick = t;
  return Took(len);
}

int MatchBlockDivisor(const QLMarketData_Packet& o, const QLMarketData_Packet& n, int mindec) {
  int d = DivisorFor(mindec, int64_t(n.nMatch) - o.nMatch);
  if (TypeClass::Of(n.nType) == TypeClass::kBestPrice) {
    d = DivisorFor(d, int64_t(n.ABData.Sec.nBidPrice[0]) - o.ABData.Sec.nBidPrice[0]);
    return DivisorFor(d, int64_t(n.ABData.Sec.nAskPrice[0]) - o.ABData.Sec.nAskPrice[0]);
  }
  for (const DayPrice& p : kDayPrices) {
    if (n.*p.packet != o.*p.packet) {
      d = DivisorFor(d, int64_t(n.*p.packet) - DayPriceBase(o.*p.packet, n.nMatch));
    }
  }
  return d;
}

namespace {

class MatchBlockEncoder {
 public:
  MatchBlockEncoder(const QLMarketData_Packet& o, const QLMarketData_Packet& n, int mindec)
      : o_(o), n_(n), mindec_(mindec), w_(area_, kMatchHead) {}

  int Encode(char* out) {
    if (DivisorCode(mindec_) < 0) return -1;
    unsigned b0 = 0, b1 = 0, b2 = 0;
    if (n_.chTradeFlag != 0) {
      b0 |= kHasTradeFlag;
      w_.Byte(static_cast<BYTE>(n_.chTradeFlag));
    }
    const unsigned matchFlag = static_cast<BYTE>(n_.chMatchFlag);
    if (matchFlag & kBuyerInitiated) b1 |= kInsideMark;
    if (matchFlag & kSellerInitiated) b1 |= kOutsideMark;
    b1 |= PriceChange();
    if (TypeClass::Of(n_.nType) == TypeClass::kBestPrice) {
      b2 = unsigned(w_.Tick(Scaled(n_.ABData.Sec.nBidPrice[0], o_.ABData.Sec.nBidPrice[0]))) << 4;
      b2 |= unsigned(w_.Tick(Scaled(n_.ABData.Sec.nAskPrice[0], o_.ABData.Sec.nAskPrice[0]))) << 2;
    } else {
      b2 = Trade(b0);
      Extension();
    }
    const int len = w_.pos();
    if (!w_.ok() || len > kMaxMatchBlock) return -1;
    area_[0] = static_cast<char>(b0 | unsigned(len));
    area_[1] = static_cast<char>(b1);
    area_[2] = static_cast<char>(b2);
    std::memcpy(out, area_, len);
    return len;
  }

 private:
  // (now - before) / mindec; a remainder cannot be carried.
  int64_t Scaled(int32_t now, int32_t before) {
    const int64_t diff = int64_t(now) - before;
    if (diff % mindec_ != 0) w_.Fail();
    return diff / mindec_;
  }

  // Byte 1's form, sign and low bits; the further bytes are written.
  unsigned PriceChange() {
    const int64_t q = Scaled(n_.nMatch, o_.nMatch);
    const uint64_t m = uint64_t(q < 0 ? -q : q);
    const unsigned form = m < 8 ? 0 : m < 2048 ? 1 : m < 524288 ? 2 : 3;
    for (int i = 0; i < kPriceChangeBytes[form]; ++i) w_.Byte(unsigned(m >> (3 + 8 * i)) & 0xFF);
    return form << 6 | (q < 0 ? kPriceFalls : 0) | unsigned(m & 7);
  }

  // Volume, turnover and trade count; returns byte 2.
  unsigned Trade(unsigned& b0) {
    const int64_t volume = Sub64(n_.iVolume, o_.iVolume);
    int multiplier = 3;
    while (multiplier > 0 && volume % kVolumeMultipliers[multiplier] != 0) --multiplier;
    b0 |= unsigned(multiplier) << 6;
    unsigned b2 = unsigned(w_.Tick(volume / kVolumeMultipliers[multiplier], 5)) << 5;
    int64_t turnover = Sub64(n_.iTurnover, o_.iTurnover);
    if (TypeClass::Of(n_.nType) != TypeClass::kIndex) {
      turnover = Sub64(turnover, TradeTurnover(volume, n_.nMatch));
    }
    if (turnover == 0 && TypeClass::Of(n_.nType) != TypeClass::kIndex) {
      b2 |= kTurnoverComputed << 2;
    } else {
      b2 |= unsigned(w_.Tick(turnover, 5)) << 2;
    }
    return b2 | unsigned(w_.Tick(Diff32(n_.nMatchItems, o_.nMatchItems)));
  }

  void Extension() {
    unsigned ext = 0;
    int64_t dayValues[3] = {};
    for (int i = 0; i < 3; ++i) {
      const DayPrice& p = kDayPrices[i];
      if (n_.*p.packet == o_.*p.packet) continue;
      dayValues[i] = Scaled(n_.*p.packet, DayPriceBase(o_.*p.packet, n_.nMatch));
      ext |= p.bit;  // a zero value tells a field that had none to take the price
    }
    const bool fund = TypeClass::Of(n_.nType) == TypeClass::kFund &&
                      n_.Exdata.ETF.nIOPV != o_.Exdata.ETF.nIOPV;
    if (fund) ext |= kExtFundValue;
    if (n_.nMilliSecond != o_.nMilliSecond) ext |= kExtMilliseconds;
    if (ext == 0) return;
    w_.Byte(ext);
    for (int i = 0; i < 3; ++i) {
      if (ext & kDayPrices[i].bit) w_.Price(dayValues[i]);
    }
    if (fund) w_.Price(Diff32(n_.Exdata.ETF.nIOPV, o_.Exdata.ETF.nIOPV));
    if (ext & kExtMilliseconds) w_.Milliseconds(n_.nMilliSecond);
  }

  const QLMarketData_Packet& o_;
  const QLMarketData_Packet& n_;
  const int mindec_;
  char area_[64] = {};
  Writer w_;
};

}  // namespace

int EncodeMatchBlock(const QLMarketData_Packet& o, const QLMarketData_Packet& n, int mindec,
                     char* out) {
  MatchBlockEncoder encoder(o, n, mindec);
  return encoder.Encode(out);
}

}  // namespace QLRecord

using namespace QLRecord;

int CQLSaveData::DecompressNsdDynTickData_MatchData(char* pbuffer, QL_Tick_Packet* pTick, int nType,
                                                    int mindec) {
  if (!pbuffer || !pTick) return -1;
  return DecodeMatchBlock(pbuffer, *pTick, nType, mindec).Or(-1);
}

int CQLSaveData::CompressNsdDynTickData_MatchData(QLMarketData_Packet* pOldData,
                                                  QLMarketData_Packet* pdata, int mindec,
                                                  char* pbuffer) {
  if (!pOldData || !pdata || !pbuffer) return -1;
  return EncodeMatchBlock(*pOldData, *pdata, mindec, pbuffer);
}
