// The vocabulary the recording formats share (match, minute, tick and
// day-bar codecs): the marks a tick's time carries, dates and
// divisors as they travel, the turnover a trade adds, and the bounded
// decoders that the exported forms wrap. Internal to the library.
#ifndef QLSAVE_RECORDING_RECORDINGFORMATS_H_
#define QLSAVE_RECORDING_RECORDINGFORMATS_H_

#include <cstdint>

#include "QLSave/DecodeResult.h"
#include "QLSave/QLXDataDefine.h"
#include "QLSave/RecordCursor.h"
#include "QLSave/TypeClasses.h"
#include "common/LittleEndian.h"

namespace QLRecord {

// A tick's or packet's nTime: the seconds of the day (kSecondsMask), the
// inside and outside trade marks above them.
constexpr int32_t kInsideTrade = 0x800000;
constexpr int32_t kOutsideTrade = 0x400000;
constexpr int32_t kSecondsPerDay = 86400;
// A packet's chMatchFlag: the trade was buyer- or seller-initiated.
constexpr unsigned kBuyerInitiated = 0x80;
constexpr unsigned kSellerInitiated = 0x40;

// Word i (0 to 3) of a record's extra data, whatever its class's view.
inline int32_t& ExtraWord(QL_Exdata& x, int i) {
  int32_t* words[4] = {&x.Bond.nAccruedInterestAmount, &x.Bond.nYieldToMaturity,
                       &x.Bond.nTotalYieldToMaturity, &x.Bond.nBondGage};
  return *words[i];
}
inline int32_t ExtraWord(const QL_Exdata& x, int i) {
  return ExtraWord(const_cast<QL_Exdata&>(x), i);
}

// A tick carries a fund's value (a packet's Exdata.ETF.nIOPV) in the first
// word of its ExtData.
inline int32_t& TickFundValue(QL_Tick_Packet& t) { return ExtraWord(t.ExtData, 0); }
inline int32_t TickFundValue(const QL_Tick_Packet& t) { return ExtraWord(t.ExtData, 0); }

// Dates travel as nDate - kDateBase.
constexpr int kDateBase = 19700101;

// Price divisors by their two-bit code.
constexpr int kDivisors[4] = {1, 10, 100, 10000};
// The code of a divisor, or -1 for a value that is not one.
inline int DivisorCode(int mindec) {
  for (int c = 0; c < 4; ++c) {
    if (kDivisors[c] == mindec) return c;
  }
  return -1;
}

// The turnover that `volume` traded at `price` adds: volume x (price /
// 10000.0), truncated. Decoders and encoders use this one expression, so a
// turnover correction round-trips exactly.
inline int64_t TruncatedTurnover(double t) {
  if (!(t > -9.2e18 && t < 9.2e18)) return t > 0 ? INT64_MAX : INT64_MIN;
  return static_cast<int64_t>(t);
}
inline int64_t TradeTurnover(int64_t volume, int32_t price) {
  return TruncatedTurnover(double(volume) * (price / 10000.0));
}
// A match series' running turnover after `volume` more traded at `price`:
// previous + price / 10000.0 x volume, truncated as one expression (so the
// fractions of successive trades add up instead of being cut one by one).
inline int64_t RunningTurnover(int64_t previous, int64_t volume, int32_t price) {
  return TruncatedTurnover(double(previous) + price / 10000.0 * double(volume));
}

// Little-endian fixed-width integers through the bounded reader; 0 when
// they do not fit.
inline bool ReadInt32(Reader& r, int32_t& v) {
  const BYTE* p = r.Span(4);
  v = p ? int32_t(LittleEndian::Read32(p)) : 0;
  return p != nullptr;
}
inline bool ReadInt16(Reader& r, int32_t& v) {
  const BYTE* p = r.Span(2);
  v = p ? int16_t(LittleEndian::Read16(p)) : 0;
  return p != nullptr;
}

// A change that only a flag bit announces: written, with its bit set, when
// it is not 0.
inline void WritePriceIf(Writer& w, unsigned& flags, unsigned bit, int64_t change) {
  if (change == 0) return;
  flags |= bit;
  w.Price(change);
}
inline void WriteVolumeIf(Writer& w, unsigned& flags, unsigned bit, int64_t change) {
  if (change == 0) return;
  flags |= bit;
  w.Volume(change);
}

// Bounded forms of the exported record decoders: `avail` bytes are readable
// at p. Each returns the record's length, or the refusal of a record that
// is malformed or runs past `avail` (the ticks are then unchanged); the
// exceptions to that rule are their exported forms' (QLSaveData.h).
DecodeResult DecodeTickDeltaRecord(const char* p, int avail, int nIndex, QL_Tick_Packet* pTick,
                                   int nType, int nPreClose, int nMMPItems);
DecodeResult DecodeOlderTickRecord(const char* p, int avail, int nIndex, QL_Tick_Packet* pTick,
                                   int nType, int nMMPItems);
DecodeResult DecodeStoredMinuteItem(const char* p, int avail, int nType, QL_Minute_Packet* pMinute,
                                    int nIndex, int& nMinute, int nPreClose, int nDec, int nVer);
// Decodes up to nItems Qnvx47 records from `size` bytes; returns the ticks
// decoded.
int DecodeQnvx47Ticks(const unsigned char* p, int size, QL_Tick_Packet* pTick, int nType,
                      int nItems);

}  // namespace QLRecord

#endif  // QLSAVE_RECORDING_RECORDINGFORMATS_H_
