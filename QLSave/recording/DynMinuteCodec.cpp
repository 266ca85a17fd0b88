// Dynamic minute items: the minute bars a recording store builds from
// successive snapshots, each coded against the bar before it (its open
// against the previous close, its high, low and close against its open),
// and the block that holds them behind a head with the day's reference
// values and trading periods.
#include <cstring>

#include "QLSave/QLSaveData.h"
#include "QLSave/recording/MinuteBarRules.h"
#include "QLSave/recording/RecordingFormats.h"
#include "QLSave/recording/TradingPeriods.h"

namespace QLRecord {
namespace {

constexpr int kItemHead = 3;
// Byte 0: the minute form in bits 6-7, the length in bits 0-5.
enum MinuteForm { kNextMinute = 0, kMinuteOneByte = 1, kMinuteTwoBytes = 2, kAbsoluteMinute = 3 };
constexpr unsigned kLengthMask = 0x3F;
constexpr int kMaxItemLen = 63;
// Byte 1: open, high, low and close present; the divisor's code in bits
// 2-3; the trade count; a volume code read and not applied.
constexpr unsigned kHasOpen = 0x80;
constexpr unsigned kHasHigh = 0x40;
constexpr unsigned kHasLow = 0x20;
constexpr unsigned kHasClose = 0x10;
constexpr unsigned kDivisorShift = 2;
constexpr unsigned kHasCount = 0x02;
constexpr unsigned kSkippedVolume = 0x01;
const int kItemDivisors[4] = {10000, 100, 10, 1};
// Byte 2: rates, volume, turnover, and the extension values by class.
constexpr unsigned kHasBSRate = 0x80;
constexpr unsigned kHasABRate = 0x40;
constexpr unsigned kHasVolume = 0x20;
constexpr unsigned kHasTurnover = 0x10;
constexpr unsigned kExtension[4] = {0x08, 0x04, 0x02, 0x01};
// Futures extension bits.
constexpr unsigned kPositionsExt = 0x08;
constexpr unsigned kSettlementExt = 0x04;
// A futures type whose open interest the bars do not take.
constexpr int kTypeWithoutPositions = 0x7F;

// The block head.
constexpr int kHeadFixed = 22;  // up to the period pairs
constexpr int kHeadPeriodsAt = 20;
constexpr int kMaxHeadPeriods = 4;
constexpr int kMaxTimeDif = 24;
constexpr int kMaxPeriodEnd = 2160;

int32_t& IndexWord(QL_Minute_Packet& m, int i) {
  int32_t* words[4] = {&m.ExtData.Index.nIndex, &m.ExtData.Index.nUps, &m.ExtData.Index.nDowns,
                       &m.ExtData.Index.nLevels};
  return *words[i];
}
int32_t IndexWord(const QL_Minute_Packet& m, int i) {
  return IndexWord(const_cast<QL_Minute_Packet&>(m), i);
}

bool AppliesPositions(int nType) { return (nType & 0xFF) != kTypeWithoutPositions; }

bool ReadExtension(Reader& r, unsigned bits, int nType, QL_Minute_Packet& m) {
  if (TypeClass::Of(nType) == TypeClass::kIndex) {
    for (int i = 0; i < 4; ++i) {
      int v;
      if ((bits & kExtension[i]) && r.Price(v)) IndexWord(m, i) = Add32(IndexWord(m, i), v);
    }
  } else if (TypeClass::Of(nType) == TypeClass::kFund) {
    int v;
    if ((bits & kExtension[0]) && r.Price(v)) {
      m.ExtData.Fund.nNetValue = Add32(m.ExtData.Fund.nNetValue, v);
    }
  } else if (TypeClass::IsDerivative(nType)) {
    int64_t v;
    if ((bits & kPositionsExt) && r.Volume(v) && AppliesPositions(nType)) {
      m.ExtData.Futures.nPositions = Add32(m.ExtData.Futures.nPositions, v);
    }
    if ((bits & kSettlementExt) && r.Volume(v)) {
      m.ExtData.Futures.nSettlement = Add32(m.ExtData.Futures.nSettlement, v);
    }
  }
  return r.ok();
}

// A volume code whose bit is set, else 0.
int64_t VolumeIf(Reader& r, bool present) {
  int64_t v = 0;
  if (present) r.Volume(v);
  return v;
}

bool ValidBar(const QL_Minute_Packet& m) {
  return m.nMinute >= 0 && m.nClose >= 0 && m.nLow >= 0 && m.nHigh >= m.nLow;
}

// Decodes the item at p (its length byte's bytes are readable) against prev
// (null for a day's first bar) into out. Returns the length, or the refusal
// of an item shorter than its head or whose fields do not fit in it.
DecodeResult DecodeDynMinuteItem(const char* p, const QL_Minute_Packet* prev, int nType,
                                 int nPreClose, int nStartTime, QL_Minute_Packet& out) {
  const unsigned b0 = static_cast<BYTE>(p[0]);
  const int len = int(b0 & kLengthMask);
  if (len < kItemHead) return Refusal::kRecordBelowHead;
  const unsigned b1 = static_cast<BYTE>(p[1]);
  const unsigned b2 = static_cast<BYTE>(p[2]);
  Reader r(p, kItemHead, len);
  QL_Minute_Packet m;
  if (prev) {
    m = *prev;
  } else {
    std::memset(&m, 0, sizeof m);
  }
  uint32_t change = 1;
  switch (MinuteForm(b0 >> 6)) {
    case kNextMinute:
      break;
    case kMinuteOneByte:
      change = 0;
      r.Bits(1, 0, change);
      break;
    case kMinuteTwoBytes:
      change = 0;
      r.Bits(2, 0, change);
      break;
    case kAbsoluteMinute: {
      int minute = 0, days = 0;
      r.Price(minute);
      r.Price(days);
      m.nDate = Add32(m.nDate, days);
      m.nMinute = minute;
      break;
    }
  }
  if (MinuteForm(b0 >> 6) != kAbsoluteMinute) {
    m.nMinute = prev ? Add32(prev->nMinute, change) : Add32(nStartTime, int64_t(change) - 1);
  }
  const int divisor = kItemDivisors[(b1 >> kDivisorShift) & 3];
  int open = 0, high = 0, low = 0, close = 0;
  if (b1 & kHasOpen) r.Price(open);
  if (b1 & kHasHigh) r.Price(high);
  if (b1 & kHasLow) r.Price(low);
  if (b1 & kHasClose) r.Price(close);
  m.nOpen = Add32(prev ? prev->nClose : nPreClose, Mul32(open, divisor));
  m.nHigh = Diff32(m.nOpen, Mul32(high, divisor));
  m.nLow = Diff32(m.nOpen, Mul32(low, divisor));
  m.nClose = Diff32(m.nOpen, Mul32(close, divisor));
  int rate;
  if ((b2 & kHasBSRate) && r.Price(rate)) m.nBSRate = Add32(m.nBSRate, rate);
  if ((b2 & kHasABRate) && r.Price(rate)) m.nABRate = Add32(m.nABRate, rate);
  // Volumes are the bar's own, not running totals.
  m.iVolume = VolumeIf(r, b2 & kHasVolume);
  m.iTurnover = VolumeIf(r, b2 & kHasTurnover);
  m.nMatchItems = int32_t(VolumeIf(r, b1 & kHasCount));
  VolumeIf(r, b1 & kSkippedVolume);
  if (!ReadExtension(r, b2 & 0x0F, nType, m)) return Refusal::kPastEnd;
  out = m;
  return Took(len);
}

// Writes bar m against pre, the bar before it (running volumes), into out.
// Returns the length, 0 for an item of the next minute with nothing else,
// -1 when a value or the length does not fit.
int EncodeDynMinuteItem(int nType, const QL_Minute_Packet& pre, const QL_Minute_Packet& m,
                        char* out) {
  char area[96] = {};
  Writer w(area, kItemHead);
  unsigned b0, b1 = 0, b2 = 0;
  const int64_t change = int64_t(m.nMinute) - pre.nMinute;
  const bool newDate = m.nDate != 0 && m.nDate != pre.nDate;
  if (!newDate && change == 1) {
    b0 = kNextMinute << 6;
  } else if (!newDate && change >= 0 && change < 256) {
    b0 = kMinuteOneByte << 6;
    w.Byte(unsigned(change));
  } else if (!newDate && change >= 0 && change < 65536) {
    b0 = kMinuteTwoBytes << 6;
    w.UInt16(unsigned(change));
  } else {
    b0 = kAbsoluteMinute << 6;
    w.Price(m.nMinute);
    w.Price(int64_t(m.nDate) - pre.nDate);
  }

  const int64_t diffs[4] = {int64_t(m.nOpen) - pre.nClose, int64_t(m.nOpen) - m.nHigh,
                            int64_t(m.nOpen) - m.nLow, int64_t(m.nOpen) - m.nClose};
  const unsigned bits[4] = {kHasOpen, kHasHigh, kHasLow, kHasClose};
  int code = 0;
  for (const int64_t d : diffs) {
    while (d % kItemDivisors[code] != 0) ++code;
  }
  b1 |= unsigned(code) << kDivisorShift;
  for (int i = 0; i < 4; ++i) {
    WritePriceIf(w, b1, bits[i], diffs[i] / kItemDivisors[code]);
  }
  WritePriceIf(w, b2, kHasBSRate, Diff32(m.nBSRate, pre.nBSRate));
  WritePriceIf(w, b2, kHasABRate, Diff32(m.nABRate, pre.nABRate));
  WriteVolumeIf(w, b2, kHasVolume, Sub64(m.iVolume, pre.iVolume));
  WriteVolumeIf(w, b2, kHasTurnover, Sub64(m.iTurnover, pre.iTurnover));
  WriteVolumeIf(w, b1, kHasCount, Diff32(m.nMatchItems, pre.nMatchItems));
  if (TypeClass::Of(nType) == TypeClass::kIndex) {
    for (int i = 0; i < 4; ++i) {
      WritePriceIf(w, b2, kExtension[i], Diff32(IndexWord(m, i), IndexWord(pre, i)));
    }
  } else if (TypeClass::Of(nType) == TypeClass::kFund) {
    WritePriceIf(w, b2, kExtension[0],
                 Diff32(m.ExtData.Fund.nNetValue, pre.ExtData.Fund.nNetValue));
  } else if (TypeClass::IsDerivative(nType)) {
    const auto& now = m.ExtData.Futures;
    const auto& before = pre.ExtData.Futures;
    WriteVolumeIf(w, b2, kPositionsExt, Diff32(now.nPositions, before.nPositions));
    WriteVolumeIf(w, b2, kSettlementExt, Diff32(now.nSettlement, before.nSettlement));
  }
  const int len = w.pos();
  if (!w.ok() || len > kMaxItemLen) return -1;
  if (len == kItemHead) return 0;  // the next minute and nothing else
  area[0] = static_cast<char>(b0 | unsigned(len));
  area[1] = static_cast<char>(b1);
  area[2] = static_cast<char>(b2);
  std::memcpy(out, area, len);
  return len;
}

}  // namespace
}  // namespace QLRecord

using namespace QLRecord;

int CQLSaveData::DecompressNsdDynMinuteDataItem(char* pbuffer, int nIndex,
                                                QL_Minute_Packet* pMinute, int nType,
                                                int nPreClose, int nStartTime) {
  if (!pbuffer || !pMinute || nIndex < 0) return -1;
  return DecodeDynMinuteItem(pbuffer, nIndex > 0 ? &pMinute[nIndex - 1] : nullptr, nType,
                             nPreClose, nStartTime, pMinute[nIndex])
      .Or(-1);
}

int CQLSaveData::CompressNsdDynMinuteDataItem(int nType, QL_Minute_Packet* pMinutePre,
                                              QL_Minute_Packet* pMinute, char* pbuffer) {
  if (!pMinutePre || !pMinute || !pbuffer) return -1;
  return EncodeDynMinuteItem(nType, *pMinutePre, *pMinute, pbuffer);
}

QL_Minute_Packet* CQLSaveData::DecompressNsdDynMinuteData(char* pbuffer, int nSize, int nMinutes,
                                                          int nTradingDate, int nType,
                                                          int& nPreClose, int64_t& iPreVolume,
                                                          int& nPreSettlement, int& nPrePosition,
                                                          int* pnExchItems, int* pnTimeDif,
                                                          short* BeginTime, short* EndTime) {
  if (!pbuffer || nMinutes <= 0 || nSize < kHeadFixed) return nullptr;
  const int headLen = static_cast<BYTE>(pbuffer[0]);
  if (headLen < kHeadFixed || headLen > nSize) return nullptr;
  Reader head(pbuffer, 4, headLen);
  int32_t preVolume, count, timeDif;
  ReadInt32(head, nPreClose);
  ReadInt32(head, preVolume);
  ReadInt32(head, nPreSettlement);
  ReadInt32(head, nPrePosition);
  iPreVolume = preVolume;
  count = int8_t(pbuffer[kHeadPeriodsAt]);
  timeDif = int8_t(pbuffer[kHeadPeriodsAt + 1]);

  // The periods set the start minute when their count and the time
  // difference are sound; the outputs only when the periods are too.
  const bool sound = count >= 1 && count <= kMaxHeadPeriods && timeDif >= 0 &&
                     timeDif <= kMaxTimeDif && kHeadFixed + 4 * count <= headLen;
  short begin[kMaxHeadPeriods] = {}, end[kMaxHeadPeriods] = {};
  bool periodsSound = sound;
  head = Reader(pbuffer, kHeadFixed, headLen);
  for (int i = 0; sound && i < count; ++i) {
    int32_t b, e;
    ReadInt16(head, b);
    ReadInt16(head, e);
    begin[i] = short(b);
    end[i] = short(e);
    periodsSound = periodsSound && b >= 0 && e >= 0 && e <= kMaxPeriodEnd;
  }
  if (periodsSound) {
    if (pnExchItems) *pnExchItems = count;
    if (pnTimeDif) *pnTimeDif = timeDif;
    for (int i = 0; i < count; ++i) {
      if (BeginTime) BeginTime[i] = begin[i];
      if (EndTime) EndTime[i] = end[i];
    }
  }
  // Minutes count on from the midnight before the first period's begin.
  const TradingPeriods periods(sound ? count : 0, begin, end);
  const int start =
      sound ? periods.FirstBarMinute(HasCallAuctionBar(nType)) + periods.EveningShift() : 0;

  // An item that is malformed or gives an impossible bar ends the series.
  QL_Minute_Packet* bars = NewBars(nMinutes);
  if (!bars) return nullptr;
  int pos = headLen, done = 0;
  bool whole = true;
  while (pos < nSize && done < nMinutes) {
    const int len = static_cast<BYTE>(pbuffer[pos]) & kLengthMask;
    if (len > nSize - pos ||
        DecompressNsdDynMinuteDataItem(pbuffer + pos, done, bars, nType, nPreClose, start) < 0 ||
        !ValidBar(bars[done])) {
      std::memset(&bars[done], 0, sizeof bars[done]);
      whole = false;
      break;
    }
    pos += len;
    ++done;
  }
  int filled = done;
  if (whole && sound) {
    // Against the head's last end minute as it stands: a night session's
    // morning bars lie past it.
    filled = RepeatLastBar(bars, done, nMinutes + kSpareBars, end[count - 1]);
  }
  if (nTradingDate > kDateBase && filled > 0 && bars[0].nDate == 0) {
    for (int i = 0; i < filled; ++i) bars[i].nDate = nTradingDate;
  }
  return bars;
}
