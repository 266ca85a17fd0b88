// Stored minute items: the minute bars of a saved day, each item carrying
// its minute change, rate changes, its prices in multiples of the block's
// divisor and its own volume, turnover and trade count; and the block that
// holds them behind a head with the day's reference values, periods,
// divisor and call-auction bars.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "QLSave/PriceDivisor.h"
#include "QLSave/QLSaveData.h"
#include "QLSave/recording/MinuteBarRules.h"
#include "QLSave/recording/RecordingFormats.h"
#include "common/LittleEndian.h"

namespace QLRecord {
namespace {

// Byte 0: rate changes present, the length in bits 0-5.
constexpr unsigned kHasABRate = 0x80;
constexpr unsigned kHasBSRate = 0x40;
constexpr unsigned kLengthMask = 0x3F;
constexpr int kMaxItemLen = 63;
constexpr int kMinItemLen = 3;  // flags, price sizes, a minute byte
// Byte 1: tick-code sizes of open, high, low and close, two bits each.
const int kPriceSizeShift[4] = {6, 4, 2, 0};
// The minute: 0xFF 0xFF then the date and minute, else a change of 7 bits
// and, with bit 7, a byte of 8 more.
constexpr unsigned kAbsoluteMarker = 0xFF;
constexpr unsigned kMinuteContinues = 0x80;
constexpr int64_t kMaxMinuteChange = 32766;  // 32767 would read as the marker
// The volume byte: minute-code flags of volume, turnover and the third value
// in bits 6-7, 4-5, 2-3; the first extension word's change; the index counts.
constexpr unsigned kHasWordChange = 0x02;
constexpr unsigned kHasCountChanges = 0x01;

// The head: length, previous close, periods, time difference, the pairs,
// the previous volume; then, in a longer head, the divisor byte (code in the
// low nibble, call-auction bars in the high one) and three reserved bytes,
// a future's settlement and position, and the call-auction bars.
constexpr int kPeriodsAt = 6;
constexpr int kMaxHeadPeriods = 4;
constexpr int kMaxCallAuctionBars = 15;
const int kBlockDivisors[6] = {1, 10, 100, 1000, 10000, 100000};
constexpr int kStartDivisor = 100000;
// An index whose prices need a divisor below 10 is kept in tens.
constexpr int kIndexRounding = 10;

int BlockDivisor(unsigned code) { return code < 6 ? kBlockDivisors[code] : 1; }
unsigned BlockDivisorCode(int divisor) {
  for (unsigned c = 0; c < 6; ++c) {
    if (kBlockDivisors[c] == divisor) return c;
  }
  return 0;
}

int FixedHead(int periods) { return 12 + 4 * periods; }

// The extension word an item's bit 1 changes: the settlement of futures and
// options, else the first (index or fund value).
template <typename Bar>
auto& ChangedWord(Bar& m, int nType) {
  return TypeClass::IsDerivative(nType) ? m.ExtData.Futures.nSettlement : m.ExtData.Index.nIndex;
}
// The third minute code: a future's open interest, else the trade count.
template <typename Bar>
auto& ThirdValue(Bar& m, int nType) {
  return TypeClass::IsDerivative(nType) ? m.ExtData.Futures.nPositions : m.nMatchItems;
}
// An index's up, down and unchanged counts.
template <typename Bar>
auto* Counts(Bar& m) {
  return &m.ExtData.Index.nUps;
}
// Open, high, low and close.
template <typename Bar>
auto* Prices(Bar& m) {
  return &m.nOpen;
}

bool ReadMinute(Reader& r, const char* p, int len, int nIndex, int& runMinute,
                QL_Minute_Packet& m) {
  if (len >= 4 && static_cast<BYTE>(p[2]) == kAbsoluteMarker &&
      static_cast<BYTE>(p[3]) == kAbsoluteMarker) {
    int date, minute;
    r.Span(2);
    r.Price(date);
    r.Price(minute);
    m.nDate = Add32(date, kDateBase);
    m.nMinute = nIndex == 0 ? Add32(runMinute, minute) : minute;
  } else {
    unsigned low, high = 0;
    r.Byte(low);
    if (low & kMinuteContinues) r.Byte(high);
    m.nMinute = Add32(runMinute, int32_t((low & 0x7F) | high << 7));
  }
  return r.ok();
}

// Class 0x80 bars: a price more than 5 % away from its reference is repaired.
bool FarFrom(int32_t v, int32_t ref) {
  return std::llabs(int64_t(v) - ref) * 100 > 5 * std::llabs(int64_t(ref));
}

void RepairBestPriceBars(QL_Minute_Packet* bars, int count) {
  for (int i = 0; i < count; ++i) {
    QL_Minute_Packet& m = bars[i];
    if (i > 0 && FarFrom(m.nOpen, bars[i - 1].nOpen)) m.nOpen = bars[i - 1].nOpen;
    if (FarFrom(m.nClose, m.nOpen)) m.nClose = m.nOpen;
    if (m.nLow < 0 || FarFrom(m.nLow, m.nOpen)) m.nLow = std::min(m.nOpen, m.nClose);
    if (FarFrom(m.nHigh, m.nOpen)) m.nHigh = std::max(m.nOpen, m.nClose);
  }
}

}  // namespace

// Decodes a stored minute item from `leftLen` bytes into pMinute[nIndex],
// against the bar before it (or the previous close); a refused item changes
// nothing.
DecodeResult DecodeStoredMinuteItem(const char* pCompress, int leftLen, int nType,
                                    QL_Minute_Packet* pMinute, int nIndex, int& nMinute,
                                    int nPreClose, int nDec, int nVer) {
  if (leftLen < 1) return Refusal::kPastEnd;
  const unsigned b0 = static_cast<BYTE>(pCompress[0]);
  const int len = int(b0 & kLengthMask);
  if (len < kMinItemLen) return Refusal::kRecordBelowHead;
  if (len > leftLen) return Refusal::kPastEnd;
  const unsigned sizes = static_cast<BYTE>(pCompress[1]);
  Reader r(pCompress, 2, len);
  QL_Minute_Packet m;
  std::memset(&m, 0, sizeof m);
  const QL_Minute_Packet* prev = nIndex > 0 ? &pMinute[nIndex - 1] : nullptr;
  if (prev) {
    m.nDate = prev->nDate;
    m.nABRate = prev->nABRate;
    m.nBSRate = prev->nBSRate;
    m.ExtData = prev->ExtData;  // words the item leaves out stay as they were
  }
  int runMinute = nMinute;
  if (!ReadMinute(r, pCompress, len, nIndex, runMinute, m)) return Refusal::kPastEnd;
  if (m.nMinute < 0) return Refusal::kNegativeMinute;
  int rate;
  if ((b0 & kHasABRate) && r.Price(rate)) m.nABRate = Add32(m.nABRate, rate);
  if ((b0 & kHasBSRate) && r.Price(rate)) m.nBSRate = Add32(m.nBSRate, rate);
  int64_t values[4];
  for (int i = 0; i < 4; ++i) r.Tick((sizes >> kPriceSizeShift[i]) & 3, values[i]);
  const int32_t base = !prev ? nPreClose : nVer != 0 ? prev->nClose : prev->nOpen;
  m.nOpen = Add32(base, Mul32(values[0], nDec));
  for (int i = 1; i < 4; ++i) Prices(m)[i] = Add32(m.nOpen, Mul32(values[i], nDec));
  if (!r.AtEnd()) {
    unsigned v;
    int64_t volume, turnover, third;
    r.Byte(v);
    r.Minute(int(v >> 6) & 3, volume);
    r.Minute(int(v >> 4) & 3, turnover);
    r.Minute(int(v >> 2) & 3, third);
    m.iVolume = volume;
    m.iTurnover = turnover;
    ThirdValue(m, nType) = int32_t(third);
    int64_t change;
    if ((v & kHasWordChange) && r.Volume(change)) {
      ChangedWord(m, nType) = Add32(ChangedWord(m, nType), change);
    }
    if ((v & kHasCountChanges) && TypeClass::Of(nType) == TypeClass::kIndex) {
      for (int i = 0; i < 3; ++i) {
        if (r.Volume(change)) Counts(m)[i] = Add32(Counts(m)[i], change);
      }
    }
  }
  if (!r.ok()) return Refusal::kPastEnd;
  pMinute[nIndex] = m;
  nMinute = m.nMinute;
  return Took(len);
}

}  // namespace QLRecord

using namespace QLRecord;

int CQLSaveData::DecompressMinuteDataItem(char* pCompress, int leftLen, int nType,
                                          int /*nTradingDay*/, QL_Minute_Packet* pMinute,
                                          int nIndex, int& nMinute, int nPreClose, int nDec,
                                          int nVer) {
  if (!pCompress || !pMinute || nIndex < 0) return -1;
  return DecodeStoredMinuteItem(pCompress, leftLen, nType, pMinute, nIndex, nMinute, nPreClose,
                                nDec, nVer)
      .Or(-1);
}

int CQLSaveData::CompressMinuteDataItem(char* buffer, int nType, int nTradingDay, int i,
                                        QL_Minute_Packet* pMinute, int BeginTime, int nPreClose,
                                        int nDec) {
  if (!buffer || !pMinute || i < 0 || nDec <= 0) return -1;
  const QL_Minute_Packet& m = pMinute[i];
  const QL_Minute_Packet* prev = i > 0 ? &pMinute[i - 1] : nullptr;
  QL_Minute_Packet zero;
  std::memset(&zero, 0, sizeof zero);
  const QL_Minute_Packet& before = prev ? *prev : zero;
  char area[96] = {};
  Writer w(area, 2);
  unsigned b0 = 0, sizes = 0;

  const int64_t change = int64_t(m.nMinute) - (prev ? prev->nMinute : BeginTime);
  const bool newDate = nTradingDay != 0 && m.nDate != 0 &&
                       m.nDate != (prev ? prev->nDate : nTradingDay);
  if (newDate || change < 0 || change > kMaxMinuteChange) {
    w.Byte(kAbsoluteMarker);
    w.Byte(kAbsoluteMarker);
    w.Price(int64_t(m.nDate) - kDateBase);
    w.Price(prev ? int64_t(m.nMinute) : change);
  } else if (change <= 0x7F) {
    w.Byte(unsigned(change));
  } else {
    w.Byte(kMinuteContinues | unsigned(change & 0x7F));
    w.Byte(unsigned(change >> 7));
  }
  WritePriceIf(w, b0, kHasABRate, Diff32(m.nABRate, before.nABRate));
  WritePriceIf(w, b0, kHasBSRate, Diff32(m.nBSRate, before.nBSRate));
  const int32_t* prices = Prices(m);
  const int64_t diffs[4] = {int64_t(m.nOpen) - (prev ? prev->nClose : nPreClose),
                            int64_t(prices[1]) - m.nOpen, int64_t(prices[2]) - m.nOpen,
                            int64_t(prices[3]) - m.nOpen};
  for (int k = 0; k < 4; ++k) {
    if (diffs[k] % nDec != 0) w.Fail();
    sizes |= unsigned(w.Tick(diffs[k] / nDec)) << kPriceSizeShift[k];
  }

  // Without the volume byte a bar has no volume, turnover and trade count
  // and keeps the extension words of the bar before it.
  const int64_t minuteValues[3] = {m.iVolume, m.iTurnover, ThirdValue(m, nType)};
  const bool thirdNeeded = TypeClass::IsDerivative(nType) ? ThirdValue(m, nType) != ThirdValue(before, nType)
                                                    : ThirdValue(m, nType) != 0;
  const int32_t wordChange = Diff32(ChangedWord(m, nType), ChangedWord(before, nType));
  bool countsChanged = false;
  for (int k = 0; k < 3 && TypeClass::Of(nType) == TypeClass::kIndex; ++k) {
    countsChanged = countsChanged || Counts(m)[k] != Counts(before)[k];
  }
  const bool volumeByte =
      m.iVolume != 0 || m.iTurnover != 0 || thirdNeeded || wordChange != 0 || countsChanged;
  if (volumeByte) {
    const int at = w.pos();
    w.Byte(0);
    unsigned v = 0;
    for (int k = 0; k < 3; ++k) v |= unsigned(w.Minute(minuteValues[k])) << (6 - 2 * k);
    WriteVolumeIf(w, v, kHasWordChange, wordChange);
    if (countsChanged) {
      v |= kHasCountChanges;
      for (int k = 0; k < 3; ++k) w.Volume(Diff32(Counts(m)[k], Counts(before)[k]));
    }
    area[at] = static_cast<char>(v);
  }
  const int len = w.pos();
  if (!w.ok() || len > kMaxItemLen) return -1;
  area[0] = static_cast<char>(b0 | unsigned(len));
  area[1] = static_cast<char>(sizes);
  std::memcpy(buffer, area, len);
  return len;
}

QL_Minute_Packet* CQLSaveData::DecompressMinuteData(char* pCompress, int nType, int nSize,
                                                    int nMinutes, int nTradingDate,
                                                    int& nPreClose, int64_t& iPreVolume,
                                                    int& nPreSettlement, int& nPrePosition,
                                                    int& nExchItems, int& nTimeDif,
                                                    short* BeginTime, short* EndTime) {
  nPreClose = 0;
  if (!pCompress || nSize < kPeriodsAt + 2) return nullptr;
  Reader r(pCompress, 0, nSize);
  int32_t headLen, preClose, preVolume;
  ReadInt16(r, headLen);
  ReadInt32(r, preClose);
  const int count = static_cast<BYTE>(pCompress[kPeriodsAt]);
  if (count < 1 || count > kMaxHeadPeriods || headLen < FixedHead(count) || headLen > nSize) {
    return nullptr;
  }
  QL_Minute_Packet* bars = NewBars(nMinutes);
  if (!bars) return nullptr;
  nPreClose = preClose;
  nExchItems = count;
  nTimeDif = int8_t(pCompress[kPeriodsAt + 1]);
  r = Reader(pCompress, kPeriodsAt + 2, headLen);
  int32_t begin[kMaxHeadPeriods], end[kMaxHeadPeriods];
  for (int i = 0; i < count; ++i) {
    ReadInt16(r, begin[i]);
    ReadInt16(r, end[i]);
    if (BeginTime) BeginTime[i] = short(begin[i]);
    if (EndTime) EndTime[i] = short(end[i]);
  }
  ReadInt32(r, preVolume);
  iPreVolume = preVolume;
  nPreSettlement = nPrePosition = 0;
  const bool divisorHead = headLen > FixedHead(count);
  int divisor = 1, auctionBars = 0;
  int runMinute = begin[0];
  if (divisorHead) {
    unsigned code;
    r.Byte(code);
    r.Span(3);
    divisor = BlockDivisor(code & 0x0F);
    auctionBars = int(code >> 4);
    if (TypeClass::IsDerivative(nType) && r.left() >= 8) {
      ReadInt32(r, nPreSettlement);
      ReadInt32(r, nPrePosition);
    }
    int32_t first;
    if (auctionBars > 0 && ReadInt16(r, first)) runMinute = first;
  }

  // Call-auction bars lie inside the head; a refused one ends them.
  int done = 0, pos = r.pos();
  for (int k = 0; k < auctionBars && done < nMinutes && r.ok(); ++k, ++done) {
    const int len = DecompressMinuteDataItem(pCompress + pos, headLen - pos, nType, nTradingDate,
                                             bars, done, runMinute, nPreClose, divisor,
                                             divisorHead);
    if (len < 0) break;
    pos += len;
  }
  // A refused bar of the trading periods ends the day.
  bool whole = true;
  for (pos = headLen; pos < nSize && done < nMinutes; ++done) {
    const int len = DecompressMinuteDataItem(pCompress + pos, nSize - pos, nType, nTradingDate,
                                             bars, done, runMinute, nPreClose, divisor,
                                             divisorHead);
    if (len < 0) {
      whole = false;
      break;
    }
    pos += len;
  }
  int filled = whole ? RepeatLastBar(bars, done, nMinutes + kSpareBars, end[count - 1]) : done;
  for (int i = 0; i < filled; ++i) {
    if (bars[i].nDate == 0) bars[i].nDate = nTradingDate;
  }
  if (TypeClass::Of(nType) == TypeClass::kBestPrice) RepairBestPriceBars(bars, filled);
  return bars;
}

char* CQLSaveData::CompressMinuteData(int nType, int nTradingDay, QL_Minute_Packet* pMinute,
                                      int& nMinutes, int& nSize, int nPreClose,
                                      int64_t iPreVolume, int nPreSettlement, int nPrePosition,
                                      int nExchItems, int nTimeDif, short* BeginTime,
                                      short* EndTime) {
  nSize = 0;
  if (!pMinute || nMinutes <= 0 || !BeginTime || !EndTime || nExchItems < 1 ||
      nExchItems > kMaxHeadPeriods) {
    return nullptr;
  }
  // Prices are written in multiples of the largest divisor they share.
  std::vector<QL_Minute_Packet> bars(pMinute, pMinute + nMinutes);
  int divisor = GetPriceDec(nPreClose, kStartDivisor);
  for (QL_Minute_Packet& m : bars) {
    for (int k = 0; k < 4 && divisor > 1; ++k) divisor = GetPriceDec(Prices(m)[k], divisor);
  }
  int32_t preClose = nPreClose;
  if (divisor < kIndexRounding && TypeClass::Of(nType) == TypeClass::kIndex) {
    auto round = [](int32_t x) { return int32_t((int64_t(x) + 5) / 10 * 10); };
    preClose = round(preClose);
    for (QL_Minute_Packet& m : bars) {
      for (int k = 0; k < 4; ++k) Prices(m)[k] = round(Prices(m)[k]);
    }
    divisor = kIndexRounding;
  }
  // A normal day (its first period runs forward and the second follows it)
  // writes no dates.
  const bool plainDay = BeginTime[0] < EndTime[0] && nExchItems > 1 && BeginTime[1] > BeginTime[0];
  const int tradingDay = plainDay ? 0 : nTradingDay;
  int auctionBars = 0;
  while (auctionBars < std::min(nMinutes, kMaxCallAuctionBars) &&
         bars[auctionBars].nMinute < BeginTime[0] &&
         (auctionBars == 0 || tradingDay == 0 || bars[auctionBars].nDate < tradingDay)) {
    ++auctionBars;
  }

  char* out = new char[size_t(nMinutes) * sizeof(QL_Minute_Packet) + 128]();
  Writer w(out, 2);
  w.UInt32(uint32_t(preClose));
  w.Byte(unsigned(nExchItems));
  w.Byte(unsigned(nTimeDif) & 0xFF);
  for (int k = 0; k < nExchItems; ++k) {
    w.UInt16(uint16_t(BeginTime[k]));
    w.UInt16(uint16_t(EndTime[k]));
  }
  w.UInt32(uint32_t(iPreVolume));
  const int divisorAt = w.pos();
  w.Bytes("\0\0\0\0", 4);
  if (TypeClass::IsDerivative(nType)) {
    w.UInt32(uint32_t(nPreSettlement));
    w.UInt32(uint32_t(nPrePosition));
  }
  const int start = auctionBars > 0 ? bars[0].nMinute : BeginTime[0];
  if (auctionBars > 0) w.UInt16(uint16_t(start));
  // A bar the block cannot carry ends it.
  int pos = w.pos(), written = 0, headLen = 0;
  for (; written < nMinutes; ++written) {
    if (written == auctionBars) headLen = pos;
    const int len = CompressMinuteDataItem(out + pos, nType, tradingDay, written, bars.data(),
                                           start, preClose, divisor);
    if (len < 0) break;
    pos += len;
  }
  if (written < auctionBars) {
    auctionBars = written;
    headLen = pos;
  }
  if (headLen == 0) headLen = pos;
  out[divisorAt] = static_cast<char>(BlockDivisorCode(divisor) | unsigned(auctionBars) << 4);
  LittleEndian::Write16(out, uint16_t(headLen));
  nMinutes = written;
  nSize = pos;
  return out;
}
