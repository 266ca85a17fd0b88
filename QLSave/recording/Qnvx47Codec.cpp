// Qnvx47 ticks: an older tick series of minute words and flag-coded
// changes. A first record of 16 bytes, then per tick two flag bytes and the
// changes they announce; seconds are made up within each minute.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "QLSave/QLSaveData.h"
#include "QLSave/recording/RecordingFormats.h"

namespace QLRecord {
namespace {

constexpr int kFirstRecord = 16;
// The longest further record: flags 2, minute 2, count 3, price 3, volume
// 3, turnover 4.
constexpr int kMaxRecord = 17;
// The minute word: the minute of the day in bits 0-10, bits 16-18 of the
// trade count in bits 11-13, the direction in bits 14-15.
constexpr int kMinuteMask = 0x7FF;
constexpr int kCountHighShift = 11;
constexpr int kDirectionShift = 14;
enum Direction { kOutsideDirection = 2, kInsideDirection = 3 };
// A first record whose turnover exceeds this, at more than kMaxAveragePrice
// a unit, carries no turnover.
constexpr uint32_t kLargeTurnover = 10000000;
constexpr uint32_t kMaxAveragePrice = 200;
// F0: direction (bits 6-7), minute change (3-5), trade-count bytes (1-2),
// price falls (0).
constexpr unsigned kPriceFalls = 0x01;
// F1: price unit 100 (bit 7), price bytes (5-6), volume unit 100 (bit 4),
// volume bytes (2-3), turnover bytes - 1 (0-1).
constexpr unsigned kPriceHundreds = 0x80;
constexpr unsigned kVolumeHundreds = 0x10;
constexpr unsigned kUnchangedPriceBelow = 32;  // F1 below this without a fall
// A type whose short turnover changes carry a sign: of 1, 2 and 3 bytes,
// values above these are negative.
constexpr int kSignedTurnoverType = 20;
const uint32_t kNegativeAbove[4] = {0, 0x7F, 0x8000, 0x800000};
// Seconds made up within a minute: the first tick 1, then 5 more each,
// while they are at most kLastStep.
constexpr int kFirstSecond = 1;
constexpr int kSecondStep = 5;
constexpr int kLastStep = 49;

bool ReadBytes(Reader& r, int count, uint32_t& v) {
  v = 0;
  return r.Bits(count, 0, v);
}

// The minute change of F0 bits 3-5.
bool MinuteChange(Reader& r, unsigned form, uint32_t& change) {
  switch (form) {
    case 0: change = 0; return true;
    case 1: change = 1; return true;
    case 2:
    case 3: return ReadBytes(r, 1, change);
    case 4:
    case 5:
      if (!ReadBytes(r, 1, change)) return false;
      change += 256;
      return true;
    default: return ReadBytes(r, 2, change);
  }
}

// A turnover change of 1 to 4 bytes; short forms are signed for one type.
bool TurnoverChange(Reader& r, int bytes, int nType, int64_t& change) {
  uint32_t v;
  if (!ReadBytes(r, bytes, v)) return false;
  if (bytes == 4) {
    change = int32_t(v);
  } else if ((nType & 0xFF) == kSignedTurnoverType && v > kNegativeAbove[bytes]) {
    change = int64_t(v) - (int64_t(1) << (8 * bytes));
  } else {
    change = v;
  }
  return true;
}

// One further record against prev into t; false when it runs past.
bool DecodeRecord(Reader& r, const QL_Tick_Packet& prev, int& prevWord, int nType,
                  QL_Tick_Packet& t) {
  unsigned f0, f1;
  if (!r.Byte(f0) || !r.Byte(f1)) return false;
  uint32_t minuteChange, count = 0, price = 1, volume = 0;
  int64_t turnover;
  const int countBytes = int((f0 >> 1) & 3);
  const int priceBytes = int((f1 >> 5) & 3);
  const int volumeBytes = int((f1 >> 2) & 3);
  if (!MinuteChange(r, (f0 >> 3) & 7, minuteChange) || !ReadBytes(r, countBytes, count) ||
      (priceBytes != 0 && !ReadBytes(r, priceBytes, price)) ||
      (volumeBytes != 0 && !ReadBytes(r, volumeBytes, volume)) ||
      !TurnoverChange(r, int(f1 & 3) + 1, nType, turnover)) {
    return false;
  }
  std::memset(&t, 0, sizeof t);
  const int word = int(f0 >> 6) << kDirectionShift | ((prevWord & kMinuteMask) + int(minuteChange));
  t.nTime = word;
  // A record without a trade count keeps the running count.
  t.nMatchItems = countBytes == 0 ? prev.nMatchItems
                                  : Add32(int32_t(((prevWord >> kCountHighShift) & 7) << 16 |
                                                  uint32_t(prev.nMatchItems)),
                                          count);
  const int64_t priceUnit = (f1 & kPriceHundreds) ? 100 : 1;
  const bool unchanged = priceBytes == 0 && !(f0 & kPriceFalls) && f1 < kUnchangedPriceBelow;
  const int64_t priceChange = unchanged ? 0 : int64_t(price) * priceUnit;
  t.nPrice = Add32(prev.nPrice, (f0 & kPriceFalls) ? -priceChange : priceChange);
  const int64_t volumeUnit = (f1 & kVolumeHundreds) ? 100 : 1;
  if (volumeBytes == 0 && (f1 & kVolumeHundreds)) volume = 1;
  t.iVolume = Add64(prev.iVolume, int64_t(volume) * volumeUnit);
  t.iTurnover = Add64(prev.iTurnover, turnover);
  prevWord = word;
  return true;
}

// The ticks' times from their minute words, and their open, high and low.
void FinishTicks(QL_Tick_Packet* ticks, int count) {
  int second = kFirstSecond, prevMinute = -1;
  for (int i = 0; i < count; ++i) {
    QL_Tick_Packet& t = ticks[i];
    const int word = t.nTime;
    const int minute = word & kMinuteMask;
    if (i > 0) {
      const QL_Tick_Packet& prev = ticks[i - 1];
      if (minute == prevMinute) {
        if (second <= kLastStep) second += kSecondStep;
      } else {
        second = kFirstSecond;
      }
      t.nHigh = prev.nHigh;
      t.nLow = prev.nLow;
      t.nOpen = prev.nOpen;
    }
    const Direction direction = Direction((word >> kDirectionShift) & 3);
    t.nTime = (direction == kInsideDirection    ? kInsideTrade
               : direction == kOutsideDirection ? kOutsideTrade
                                                : 0) |
              (minute * 60 + second);
    if (t.nHigh < t.nPrice) t.nHigh = t.nPrice;
    if (t.nLow == 0 || t.nLow > t.nPrice) t.nLow = t.nPrice;
    t.iTurnover = int64_t(uint64_t(t.iTurnover) * 10);
    prevMinute = minute;
  }
}

}  // namespace

int DecodeQnvx47Ticks(const unsigned char* p, int size, QL_Tick_Packet* pTick, int nType,
                      int nItems) {
  if (!p || !pTick || nItems <= 0 || size < kFirstRecord) return 0;
  Reader r(reinterpret_cast<const char*>(p), 0, size);
  int32_t word;
  uint32_t cjbs, price, volume, money;
  ReadInt16(r, word);
  ReadBytes(r, 2, cjbs);
  ReadBytes(r, 4, price);
  ReadBytes(r, 4, volume);
  ReadBytes(r, 4, money);
  QL_Tick_Packet& first = pTick[0];
  std::memset(&first, 0, sizeof first);
  first.nTime = word;
  first.nMatchItems = int32_t(cjbs);
  first.nPrice = first.nOpen = int32_t(price);
  first.iVolume = volume;
  first.iTurnover = money;
  if (volume > 0 && money > kLargeTurnover && money / volume > kMaxAveragePrice) {
    first.iTurnover = 0;
  }
  int prevWord = word;
  int count = 1;
  while (count < nItems && !r.AtEnd() &&
         DecodeRecord(r, pTick[count - 1], prevWord, nType, pTick[count])) {
    ++count;
  }
  FinishTicks(pTick, count);
  return count;
}

}  // namespace QLRecord

using namespace QLRecord;

int CQLSaveData::DeCompressQnvx47Tick(unsigned char* pCompress, QL_Tick_Packet* pTick, int nType,
                                      int nItems) {
  // Reads at most what nItems records can take; the caller holds them.
  const int64_t longest = kFirstRecord + int64_t(nItems > 0 ? nItems - 1 : 0) * kMaxRecord;
  DecodeQnvx47Ticks(pCompress, int(std::min<int64_t>(longest, INT32_MAX)), pTick, nType, nItems);
  return 0;
}
